// How much the terminal backend sends to draw scrolling output: 10,000 lines printed
// through the work area, once as fast as the program can print them (the backend draws at
// most every FRAME_MS) and once drawn line by line (a flush after every line, as when each
// line comes slowly, so that every line is scrolled on the terminal).
//
// Run without arguments it starts itself in an 80x25 pane of a private tmux server, waits
// for the figures and prints them. With --inner FILE it runs on the terminal it was given
// and writes the figures to FILE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "output.h"
#include "console/console.h"
#include "console/terminal.h"

namespace {

constexpr int LINES = 10000;

// Bytes this process has passed to write() so far.
long long written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long v;
  while (io >> key >> v)
    if (key == "wchar:") return v;
  return -1;
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const char text[] = "Variable header: type 0x0C, 4 bytes, name \"A\"; data packet of 1,024 bytes, checksum OK.";

void printlines(bool eachline) {
  for (int i = 0; i < LINES; i++) {
    int len = 20 + (i * 37) % 60; // lines of 31 to 90 characters, some of them wrapping
    cprintf(" %5d: %.*s\r\n", i, len, text);
    if (eachline) currentscreen()->flush();
  }
  currentscreen()->flush();
}

struct figures {
  long long bytes;
  double secs;
};

figures measure(bool eachline) {
  long long w0 = written();
  double t0 = now();
  printlines(eachline);
  return {written() - w0, now() - t0};
}

int inner(const char *resultfile) {
  figures burst{}, paced{};
  int st = terminalmain([&] {
    window(1, 1, 80, 1);
    textbackground(4);
    textcolor(15);
    clrscr();
    cprintf("            terminal benchmark");
    updatestatusline(4, def_sl1, def_sl2);
    textbackground(1);
    clrscr();
    currentscreen()->flush();
    burst = measure(false);
    paced = measure(true);
    return 0;
  }, nullptr);
  FILE *f = fopen(resultfile, "w");
  if (!f) return 1;
  fprintf(f, "%lld %.6f %lld %.6f\n", burst.bytes, burst.secs, paced.bytes, paced.secs);
  fclose(f);
  return st;
}

int outer(const char *self) {
  char dir[] = "/tmp/marqil-bench.XXXXXX";
  if (!mkdtemp(dir)) return perror("mkdtemp"), 1;
  std::string d = dir, sock = d + "/tmux.sock", conf = d + "/tmux.conf", res = d + "/result";
  std::ofstream(conf) << "set -g status off\nset -g default-terminal tmux-256color\n";
  std::string tmux = "tmux -S " + sock + " -f " + conf;
  std::string cmd = tmux + " new-session -d -x 80 -y 25 'env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + self +
                    " --inner " + res + "; sleep 5'";
  if (system(cmd.c_str()) != 0) return fprintf(stderr, "terminal_bench: tmux did not start\n"), 1;
  std::string line;
  for (int i = 0; i < 1200 && line.empty(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(res);
    std::getline(in, line);
  }
  (void)!system((tmux + " kill-server 2>/dev/null").c_str());
  (void)!system(("rm -rf " + d).c_str());
  if (line.empty()) return fprintf(stderr, "terminal_bench: no figures within 60 s\n"), 1;
  long long bb, pb;
  double bs, ps;
  std::istringstream(line) >> bb >> bs >> pb >> ps;
  printf("terminal_bench: %d lines through the work area of an 80x25 tmux pane\n", LINES);
  printf("  printed at full speed: %9lld bytes, %7.1f bytes per line, %.3f s\n", bb, double(bb) / LINES, bs);
  printf("  drawn line by line:    %9lld bytes, %7.1f bytes per line, %.3f s\n", pb, double(pb) / LINES, ps);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !strcmp(argv[1], "--inner")) return inner(argv[2]);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  return outer(self);
}
