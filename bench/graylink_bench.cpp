// The GrayLink's idle cost: the CPU a receive burns while it waits on a GrayLink where
// nothing comes (libticables2's GrayLink on a pseudo-terminal that stays silent), the same
// for talk mode's idle loop, and the virtual calculator behind a GrayLink at rest in its own
// process (marqil --calc --gray=pty). Also how soon the break ends such a wait.
//
//   graylink_bench [SECONDS]   the length of each idle wait (5 by default)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "cable/bytecable.h"
#include "commands/commands.h"
#include "console/console.h"
#include "options.h"
#include "testutil.h"

extern char **environ;
using clk = std::chrono::steady_clock;

static double cpuseconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs what on this thread for `seconds` while a second thread measures the CPU from 100 ms
// on and then breaks it as the user would; returns the share of one core, and how long the
// break took to end the wait.
template <class F> static double idle(F what, double seconds, double &breakms) {
  std::atomic<double> cpu0{0}, cpu1{0};
  std::atomic<int64_t> broke{0};
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cpu0 = cpuseconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 0.1));
    cpu1 = cpuseconds();
    broke = clk::now().time_since_epoch().count();
    breakpush();
  });
  try {
    what();
  } catch (linebreak &) {
  }
  auto end = clk::now().time_since_epoch().count();
  breaker.join();
  keyreset();
  breakms = std::chrono::duration<double, std::milli>(clk::duration(end - broke)).count();
  return 100 * (cpu1 - cpu0) / (seconds - 0.1);
}

// CPU seconds a process has used, from /proc.
static double proccpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream in(s.substr(s.rfind(')') + 2));
  std::string field;
  double ut = 0, st = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) ut = atof(field.c_str());
    if (i == 15) st = atof(field.c_str());
  }
  return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int main(int argc, char **argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 5;
  if (seconds < 0.5) seconds = 0.5;

  // A silent far end: a pseudo-terminal pair whose master nobody writes.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) || unlockpt(master)) return perror("posix_openpt"), 1;
  std::string path = ptsname(master);
  std::string err;
  std::unique_ptr<bytecable> gray = makegraylink(path, err);
  if (!gray) return fprintf(stderr, "graylink:%s\n", err.c_str()), 1;
  {
    // The full-screen program's link on the GrayLink, which the break (breakpush) ends.
    screenlink L(std::make_unique<bytelink>(std::move(gray)));
    options o;
    cmdenv e{L, o};
    double ms;
    double pct = idle([&] { L.recvbyt(); }, seconds, ms);
    printf("graylink: receive waiting on a silent GrayLink for %.1f s: %.2f%% of one core; the break ended it "
           "after %.0f ms\n", seconds, pct, ms);
    pct = idle([&] { talk(e); }, seconds, ms);
    printf("graylink: talk mode idle on the GrayLink for %.1f s: %.2f%% of one core; the break ended it after "
           "%.0f ms\n", seconds, pct, ms);
  }
  close(master);

  // The calculator at rest, with a PC (this process) holding its GrayLink open.
  int pout[2];
  if (pipe(pout) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string bin = MARQIL_BIN, a1 = "--calc", a2 = "--gray=pty";
  char *args[] = {bin.data(), a1.data(), a2.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, args, environ) != 0) return perror("posix_spawn"), 1;
  close(pout[1]);
  std::string calcpath;
  char c;
  while (read(pout[0], &c, 1) == 1 && c != '\n') calcpath += c;
  std::unique_ptr<bytecable> pc = makegraylink(calcpath, err);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double c0 = proccpu(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double c1 = proccpu(pid);
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
  printf("graylink: the virtual calculator behind a GrayLink at rest for %.1f s: %.2f%% of one core%s\n", seconds,
         100 * (c1 - c0) / seconds, pc ? "" : " (no PC end)");
  return 0;
}
