// Test helpers shared by the unit tests: readers of the headless screen, the simulated cable
// with a budget of status reads, a link as the full-screen program sets it up, a clock and
// file calls for the seams, and the whole program run with scripted keys on a link.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "console/console.h"
#include "console/headless.h"
#include "cable/serial.h"
#include "cable/simcable.h"
#include "cable/twowire.h"
#include "clock.h"
#include "link/link.h"
#include "options.h"
#include "tools/tools.h"
#include "vcalc/vcalc.h"

// ---- the seams -------------------------------------------------------------------------------

// A clock for the program that is still, moving only where the test moves it, or that runs
// with the system's clock, ahead of it by as much as the test has moved it; installed while
// it lives.
struct fakeclock : clocksys {
  enum pace { STILL, RUNNING };
  explicit fakeclock(pace p = STILL) : runs(p), ms(p == STILL ? 1000000 : 0) {}
  const pace runs;
  long ms; // STILL: the time; RUNNING: how far it is ahead of the system's clock
  void advance(long by) { ms += by; }
  long nowms() override { return runs == STILL ? ms : systemclock::read(CLOCK_MONOTONIC) + ms; }
  long coarsems() override { return runs == STILL ? ms : systemclock::read(CLOCK_MONOTONIC_COARSE) + ms; }
  clockseam use{*this};
};

// The file calls of the saves, each the real one until the test gives it another; installed
// while it lives.
struct fakefiles : fileops {
  fileops real; // the real calls, for a replacement that passes a call on
  std::function<int(const char *, int)> onopen;
  std::function<size_t(const void *, size_t, FILE *)> onwrite;
  std::function<int(FILE *, long, int)> onseek;
  std::function<int(FILE *)> onflush, onclose;
  std::function<int(int)> onsync;
  std::function<int(const char *, const char *)> onrename;
  std::function<int(int, const char *, mode_t)> oncreate;
  std::function<int(int, int, const char *, const char *)> onplace;
  bool unnamed = true; // false: the folders have no files without a name (no O_TMPFILE)
  fileseam use{*this};

  int open(const char *path, int flags) override { return onopen ? onopen(path, flags) : real.open(path, flags); }
  size_t write(const void *p, size_t n, FILE *f) override { return onwrite ? onwrite(p, n, f) : real.write(p, n, f); }
  int seek(FILE *f, long off, int whence) override { return onseek ? onseek(f, off, whence) : real.seek(f, off, whence); }
  int flush(FILE *f) override { return onflush ? onflush(f) : real.flush(f); }
  int sync(int fd) override { return onsync ? onsync(fd) : real.sync(fd); }
  int close(FILE *f) override { return onclose ? onclose(f) : real.close(f); }
  int rename(const char *from, const char *to) override { return onrename ? onrename(from, to) : real.rename(from, to); }
  int create(int dirfd, const char *name, mode_t mode) override {
    if (!name && !unnamed) return errno = EOPNOTSUPP, -1;
    return oncreate ? oncreate(dirfd, name, mode) : real.create(dirfd, name, mode);
  }
  int place(int dirfd, int fd, const char *from, const char *to) override {
    return onplace ? onplace(dirfd, fd, from, to) : real.place(dirfd, fd, from, to);
  }
};

// A machine with no serial devices: every device is absent, and the opens tried are counted.
struct noserialdevices : serialsys {
  int opens = 0;
  int open(const char *, int) override { return opens++, errno = ENOENT, -1; }
  int close(int) override { return 0; }
  int ioctl(int, unsigned long, void *) override { return errno = ENOTTY, -1; }
  int tcgetattr(int, termios *) override { return errno = ENOTTY, -1; }
  int tcsetattr(int, const termios *) override { return errno = ENOTTY, -1; }
  bool readfile(const std::string &, std::string &) override { return errno = ENOENT, false; }
  std::vector<std::string> listdir(const std::string &) override { return {}; }
  void sleep(long) override {}
};

// ---- the screen ----------------------------------------------------------------------------

// s without its trailing blanks; row y of the screen so.
inline std::string trim(std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); }
inline std::string trimmed(int y) { return trim(rowtext(y)); }

// Every row of the screen as it stands, each ended by a newline.
inline std::string screentext() {
  std::string s;
  for (int y = 1; y <= SCRH; y++) s += rowtext(y) + "\n";
  return s;
}

// The rows that hold anything, trailing blanks dropped, each ended by `end`.
inline std::string screen(char end = '\n') {
  std::string all;
  for (int y = 1; y <= SCRH; y++) {
    std::string s = trimmed(y);
    if (!s.empty()) all += s + end;
  }
  return all;
}

// s on the screen, also where it wraps from one row to the next; and that as a condition.
inline bool shows(const std::string &s) {
  std::string all;
  for (int y = 1; y <= SCRH; y++) all += rowtext(y);
  return all.find(s) != std::string::npos;
}
inline std::function<bool()> showing(std::string s) {
  return [s] { return shows(s); };
}

// How often what occurs in s.
inline size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p++) n++;
  return n;
}

// The first (or last) row that holds s; 0 when none does.
inline int rowof(const std::string &s) {
  for (int y = 1; y <= SCRH; y++)
    if (rowtext(y).find(s) != std::string::npos) return y;
  return 0;
}
inline int lastrowof(const std::string &s) {
  for (int y = SCRH; y >= 1; y--)
    if (rowtext(y).find(s) != std::string::npos) return y;
  return 0;
}

// ---- the cable -----------------------------------------------------------------------------

// The simulated cable with a budget of status reads: a wait that would last for ever is
// broken as the user's break would break it.
struct guardedline : simcable {
  long budget;
  explicit guardedline(std::unique_ptr<::peer> p, long b = 20000000) : simcable(std::move(p)), budget(b) {}
  uint8_t getmsr() override {
    if (reads >= budget) throw linebreak{BREAK_USER};
    return simcable::getmsr();
  }
};

// A guarded line on which the test's clock moves a millisecond at every read of the PC.
struct clockedline : guardedline {
  fakeclock &clock;
  clockedline(fakeclock &c, std::unique_ptr<::peer> p, long b = 20000000) : guardedline(std::move(p), b), clock(c) {}
  uint8_t getmsr() override {
    clock.advance(1);
    return guardedline::getmsr();
  }
};

// A link as the full-screen program sets it up: its trace and the headers it meets on the
// console (screenobserver), and its waits ended by the user's break (both Shift keys, or
// Ctrl-C: breakpush). Made as a tilink is: on a line (not owned), on a transport, or unplugged.
struct screenlink : tilink {
  screenobserver shown;
  screenlink() { seen(); }
  explicit screenlink(linedev &line) : tilink(line) { seen(); }
  explicit screenlink(std::unique_ptr<bytetransport> t) : tilink(std::move(t)) { seen(); }

private:
  void seen() {
    observer = &shown;
    stop.keys = keybreak;
  }
};

// ---- the whole program ---------------------------------------------------------------------

// Starts the program with these arguments on the installed console (or with these keys) on
// the link L, and runs it until it exits or the keys run out. Returns its exit status, or -1
// when the keys ran out first. L keeps the cable the program opened, for the test to look at.
inline int runprogram(tilink &L, std::vector<const char *> args = {"--sim"}) {
  std::vector<char *> argv{const_cast<char *>("marqil")};
  for (auto *a : args) argv.push_back(const_cast<char *>(a));
  try {
    tistart(static_cast<int>(argv.size()), argv.data(), L);
  } catch (progexit &e) {
    return e.status;
  } catch (scriptend &) {
  }
  return -1;
}
inline int runprogram(tilink &L, keysource &keys, std::vector<const char *> args = {"--sim"}) {
  setkeys(&keys);
  return runprogram(L, std::move(args));
}
// The same on a link of its own, which goes (and its cable with it) when the run ends.
inline int runprogram(std::vector<const char *> args = {"--sim"}) {
  tilink L;
  return runprogram(L, std::move(args));
}
inline int runprogram(keysource &keys, std::vector<const char *> args = {"--sim"}) {
  setkeys(&keys);
  return runprogram(std::move(args));
}

// The virtual calculator at the far end of a simulated cable, when the far end is one.
inline vcalc *calcof(simcable &s) { return dynamic_cast<vcalc *>(&s.peer()); }

// The two-wire handshake under a link made on a line (or unplugged).
inline twowire &wireof(tilink &L) { return dynamic_cast<twowire &>(L.transport()); }

// The simulated cable under the link L (its two-wire handshake on one), if it has one; and
// the virtual calculator at its far end, if there is one.
inline simcable *simline(tilink &L) {
  auto *w = dynamic_cast<twowire *>(&L.transport());
  return w ? dynamic_cast<simcable *>(&w->line()) : nullptr;
}
inline vcalc *simcalc(tilink &L) {
  simcable *c = simline(L);
  return c ? calcof(*c) : nullptr;
}

// One run of the program, on a fresh headless console with these keys or on the test's own
// (whose screen then outlives the session), on a link of its own that keeps the cable the
// program opened (and the virtual calculator behind it) until the session ends.
struct session {
  std::optional<headless> own;
  tilink L;
  int status = -1; // exit status, -1 while it still ran when the keys ran out
  explicit session(const std::string &keys, std::vector<const char *> args = {"--sim"}) : own(std::in_place, keys) {
    status = runprogram(L, std::move(args));
  }
  session(headless &hd, const std::string &keys, std::vector<const char *> args = {"--sim"}) {
    hd.keys.script = keys;
    hd.keys.pos = 0;
    status = runprogram(L, std::move(args));
  }
  session(const session &) = delete;
  session &operator=(const session &) = delete;
  vcalc *calc() { return simcalc(L); }
};
