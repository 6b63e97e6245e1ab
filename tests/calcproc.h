// The virtual calculator in a process of its own (`marqil --calc`) at the far end of a
// shared-file cable, and the PC's side of R and X run in this process against it: what the
// two-process tests and the benchmark share.
#pragma once
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cable/filecable.h"
#include "cable/simcable.h"
#include "console/console.h"
#include "console/headless.h"
#include "data/groupfile.h"
#include "cable/twowire.h"
#include "commands/commands.h"
#include "link/link.h"
#include "testutil.h"
#include "tools/tools.h"
#include "vcalc/vcalc.h"

extern char **environ;

namespace calcproc {

// A scratch directory, removed with what it holds.
struct scratch {
  std::string dir;
  scratch() {
    char t[] = "/tmp/marqil-calc-XXXXXX";
    dir = mkdtemp(t) ? t : "/tmp";
  }
  ~scratch() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (dir != "/tmp") (void)!system(cmd.c_str());
  }
  std::string path(const std::string &n) const { return dir + "/" + n; }
};

inline std::vector<uint8_t> slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The records of a link's buffer saved as a group file at path, as the save prompt saves
// them (what savefile says goes to the console); true when the file was written.
inline bool saveall(const tilink &L, const std::string &path) {
  std::unique_ptr<target> t = openfile(path.c_str());
  if (!t) return false;
  cprintf("%s", savefile(*t, L.records(), L.ctype, SAVE_ALL, 0).c_str());
  return t->close();
}

// A group file of n small programs (TI-85), made by the program's own receive and save from
// a virtual calculator on the simulated cable.
inline bool makegroup(const std::string &path, int n, size_t size = 8) {
  auto c = std::make_unique<vcalc>(85, 1000000);
  c->clear();
  c->sendafter = 2;
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> d(size);
    d[0] = static_cast<uint8_t>((size - 2) & 0xFF), d[1] = static_cast<uint8_t>((size - 2) >> 8);
    for (size_t k = 2; k < size; k++) d[k] = static_cast<uint8_t>(k * 7 + i);
    std::string nm = "P" + std::to_string(i);
    c->vars.push_back(c->makevar(0x12, {nm.begin(), nm.end()}, d));
  }
  simcable line(std::move(c));
  tilink L(line);
  bool ok = true, toobig = false;
  try {
    L.release();
    recvreport r = L.recv(0);
    toobig = r.toobig;
    ok = saveall(L, path);
  } catch (linebreak &) {
    ok = false;
  }
  return ok && !toobig;
}

// The program in a process of its own with these arguments (standard input and output
// /dev/null, standard error errpath); ended (SIGTERM, then SIGKILL) when this goes.
struct process {
  pid_t pid = -1;
  explicit process(std::vector<std::string> a, const std::string &errpath = "/dev/null") {
    a.insert(a.begin(), MARQIL_BIN);
    std::vector<char *> argv;
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid, MARQIL_BIN, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~process() { stop(); }
  process(const process &) = delete;
  process &operator=(const process &) = delete;
  // Sends sig and returns the exit status (128 + n for a signal n), or -1 when it did not
  // end within 10 s (it is then killed).
  int stop(int sig = SIGTERM) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    int st = wait(10000);
    if (st == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    return st;
  }
  // The exit status once it ends by itself within ms, else -1 (it goes on running).
  int wait(long ms) {
    int st = 0;
    for (long i = 0; i < ms / 10; i++) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

// `marqil --calc` on the cable at path, with these further options.
struct calcprocess : process {
  calcprocess(const std::string &cable, std::vector<std::string> args, const std::string &errpath = "/dev/null")
      : process(withcalc(cable, std::move(args)), errpath) {}
  static std::vector<std::string> withcalc(const std::string &cable, std::vector<std::string> args) {
    args.insert(args.begin(), {"--calc", "--cable=" + cable});
    return args;
  }
};

// A 32-bit word of the cable file at off, read as another process would see it.
inline uint32_t cableword(const std::string &cable, size_t off) {
  std::vector<uint8_t> b = slurp(cable);
  if (b.size() < off + 4) return 0;
  uint32_t w;
  memcpy(&w, b.data() + off, 4);
  return w;
}
// The pulls of both ends in the cable file's lines word: 0 when both lines are released.
inline uint32_t cablepulls(const std::string &cable) { return cableword(cable, 8) & 0xF; }

// Waits up to ms for cond; true when it came.
template <class F> bool within(long ms, F cond) {
  for (long i = 0; i < ms / 10; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// The PC's end of the cable, joined once the calculator holds its slot.
inline std::unique_ptr<cableline> pcend(const std::string &cable, std::string &err) {
  for (int i = 0; i < 1000; i++) {
    {
      // Wait for the calculator to have joined, so that the PC is end 1 each time.
      std::ifstream f(cable, std::ios::binary);
      std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), {}};
      if (b.size() == CABLE_SIZE && (b[64] | b[65] | b[66] | b[67]) != 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto c = cablefile::open(cable, err);
  if (!c) return nullptr;
  return std::make_unique<cableline>(std::move(c));
}

// The outcome of one transfer: ok, and what the console showed.
struct outcome {
  bool ok = false;
  int brk = 0;
  recvreport::outcome how = recvreport::DONE; // receive: how recv ended
  std::string text;
};

// R's procedure on the link L, saved as path. ok when it ended normally and the file was
// written.
inline outcome receive(tilink &L, const std::string &path) {
  outcome o;
  conreset();
  try {
    recvreport r = L.recv(0);
    o.how = r.how;
    if (!r.toobig && r.how == recvreport::DONE) o.ok = saveall(L, path);
  } catch (linebreak &b) {
    o.brk = b.kind;
  }
  o.text = screentext();
  return o;
}

// X's procedure on the link L with the file at path. ok when the screen says it went through.
inline outcome send(tilink &L, const std::string &path) {
  outcome o;
  conreset();
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return o;
  try {
    L.sendgroup(readgroup(f, path, HSIZE));
  } catch (linebreak &b) {
    o.brk = b.kind;
  }
  fclose(f);
  o.text = screentext();
  o.ok = !o.brk && o.text.find("Data transfered successfully.") != std::string::npos &&
         o.text.find("rror") == std::string::npos;
  return o;
}

// The file at path holds what (standard error of a process, say), within ms.
inline bool holds(const std::string &path, const std::string &what, long ms = 20000) {
  return within(ms, [&] {
    std::vector<uint8_t> b = slurp(path);
    return std::string(b.begin(), b.end()).find(what) != std::string::npos;
  });
}

// Every core busy for as long as this lives: one spinning process per core.
struct cpuload {
  std::vector<pid_t> pids;
  cpuload() {
    cpu_set_t set;
    long n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < n; i++) {
      pid_t p = fork();
      if (p == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test,
        alarm(900);                       // nor a test run that has gone wrong
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      pids.push_back(p);
    }
  }
  ~cpuload() {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
  }
};

// Breaks the wait in progress (as both Shift keys would) once the lines of the cable at
// path have not changed for ms: a slow transfer on a loaded machine, or one under a
// sanitizer, goes on for as long as it makes progress.
struct watchdog {
  std::atomic<bool> done{false};
  std::thread t;
  watchdog(long ms, const std::string &cable) {
    // Held open, so that a cable file removed in the meantime is still watched.
    int fd = open(cable.c_str(), O_RDONLY | O_CLOEXEC);
    t = std::thread([this, ms, fd] {
      uint32_t last = 0, now = 0;
      for (long quiet = 0; quiet < ms && !done; quiet += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pread(fd, &now, 4, 8) == 4 && now != last) last = now, quiet = 0;
      }
      if (fd >= 0) close(fd);
      if (!done) setshiftstate(3);
    });
  }
  ~watchdog() {
    done = true;
    t.join();
    setshiftstate(0);
  }
};

// How many rounds a many-round test makes: a few by default, its full count as NAME/soak
// (label soak), where CTest sets MARQIL_SOAK. MARQIL_ROUNDS, where set, decides.
inline int rounds(int few, int full) {
  if (const char *n = getenv("MARQIL_ROUNDS")) return atoi(n);
  return getenv("MARQIL_SOAK") ? full : few;
}

} // namespace calcproc
