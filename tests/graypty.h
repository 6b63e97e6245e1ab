// Test helpers for the byte cables: keys that wait for conditions, the virtual calculator
// behind a GrayLink in a process of its own (marqil --calc --gray=pty), and the byte cable a
// link holds.
#pragma once
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <poll.h>
#include <vector>

#include "cable/bytecable.h"
#include "cable/serial.h"
#include "console/console.h"
#include "link/link.h"
#include "records.h"

extern char **environ;

// Keys in steps: each step's keys are handed over one at a time once its condition holds
// (checked whenever the program looks at the keyboard, a link wait included) and once the
// step's action has run. A byte 0x03 is the break (Ctrl-C). When the program waits for a key
// and a condition does not come within a generous limit, the script ends (scriptend).
struct stepkeys : keysource {
  struct step {
    std::string keys;
    std::function<bool()> when; // empty: at once
    std::function<void()> action; // runs once, when the step begins
    step(std::string k, std::function<bool()> w = {}, std::function<void()> a = {})
        : keys(std::move(k)), when(std::move(w)), action(std::move(a)) {}
    step(const char *k) : step(std::string(k)) {}
  };
  std::vector<step> steps;
  size_t si = 0, ki = 0;
  bool begun = false;
  std::chrono::steady_clock::time_point waitstart{};

  explicit stepkeys(std::vector<step> s) : steps(std::move(s)) {}
  bool polls() const override { return true; }
  bool done() const { return si >= steps.size(); }

  // One key (or the break) into the queue, if the step allows one now.
  bool deliver() {
    while (si < steps.size()) {
      step &s = steps[si];
      if (!begun) {
        if (s.when && !s.when()) return false;
        begun = true;
        if (s.action) s.action();
      }
      if (ki < s.keys.size()) {
        if (keywaiting()) return false;
        uint8_t c = static_cast<uint8_t>(s.keys[ki++]);
        c == 0x03 ? breakpush() : keypush(c);
        return true;
      }
      si++, ki = 0, begun = false;
    }
    return false;
  }
  void pump(bool wait) override {
    if (!wait) {
      deliver();
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    while (!keywaiting()) {
      if (deliver()) continue;
      if (done() || std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) throw scriptend{};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// marqil --calc[=82] --gray=pty, started from the binary under test: the path of its
// pseudo-terminal, a pipe to its standard input (a line presses SEND), stopped by SIGTERM.
struct graycalc {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string path;

  explicit graycalc(const std::string &model = "85", std::vector<std::string> extra = {}) {
    int pin[2], pout[2];
    if (pipe(pin) != 0 || pipe(pout) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
    posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, pin[1]);
    posix_spawn_file_actions_addclose(&fa, pout[0]);
    std::vector<std::string> args{MARQIL_BIN, "--calc=" + model, "--gray=pty"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int r = posix_spawn(&pid, MARQIL_BIN, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pin[0]);
    close(pout[1]);
    in = pin[1], out = pout[0];
    if (r != 0) {
      pid = -1;
      return;
    }
    // The first line is the path; wait for it generously.
    for (;;) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
      char c;
      if (read(out, &c, 1) != 1 || c == '\n') break;
      path += c;
    }
  }
  ~graycalc() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
  graycalc(const graycalc &) = delete;
  graycalc &operator=(const graycalc &) = delete;

  void presssend() const {
    if (write(in, "\n", 1) != 1) { /* the calculator has gone: the test then fails on its own */ }
  }
  std::string option() const { return "--gray=" + path; }
};

// While it lives, the serial backends' system calls reach pseudo-terminals and files under
// the temporary directory, and nothing else (no test may open this machine's serial ports).
struct ptysonly : serialsys {
  serialsys *real = &serialseam::real();
  serialseam use{*this};
  static bool allowed(const char *p) {
    std::string s(p), tmp = "/tmp/";
    return s.compare(0, 9, "/dev/pts/") == 0 || s.compare(0, tmp.size(), tmp) == 0;
  }
  int open(const char *path, int flags) override { return allowed(path) ? real->open(path, flags) : (errno = ENOENT, -1); }
  int close(int fd) override { return real->close(fd); }
  int ioctl(int fd, unsigned long req, void *arg) override { return real->ioctl(fd, req, arg); }
  int tcgetattr(int fd, termios *t) override { return real->tcgetattr(fd, t); }
  int tcsetattr(int fd, const termios *t) override { return real->tcsetattr(fd, t); }
  bool readfile(const std::string &, std::string &) override { return errno = ENOENT, false; }
  std::vector<std::string> listdir(const std::string &) override { return {}; }
  void sleep(long ns) override { real->sleep(ns); }
};

// The byte cable under the link L while it works: nullptr when L has none (a cable that could
// not be opened leaves it unplugged) or has lost it.
inline bytecable *cableof(tilink &L) {
  auto *b = dynamic_cast<bytelink *>(&L.transport());
  return b ? b->cable() : nullptr;
}

// A group file of one variable (the builder of records.h).
using recs::groupfile;

