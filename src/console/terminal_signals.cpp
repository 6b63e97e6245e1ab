// The terminal backend's signals: every signal that would end the program gives the
// terminal back first, a resize is noted for the next draw, and Ctrl-Z or SIGTSTP hands the
// terminal to the shell until the program is continued.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "console/termbackend.h"
#include "signals.h"

namespace termback {

std::atomic<int> resized{0};
std::atomic<int> stopsig{0};
std::atomic<int> active{0};
std::atomic<int> suspendreq{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct termios savedin, savedout;
bool outseparate = false;
void (*leftbehind)() = nullptr;

namespace {

// Bytes that put the terminal's own state back, built beforehand so that a crash handler
// only has to write them. A new set goes into the buffer not in use and is then published
// whole (its buffer and length in one atomic), so that a handler or the reader thread never
// writes a half-built set, even while the terminal's size changes.
char restorebuf[2][512];
std::atomic<int> restorepub{0}; // length * 2 + buffer; length 0: none yet

// Every signal whose default action ends the program: the program leaves on its own way
// out (stop), or the terminal is put back at once (crash); either way the signal then ends
// it. The real-time signals are stop signals as well. SIGPIPE is ignored: a write to a pipe
// that nobody reads reports EPIPE instead.
const int stopsignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
const int crashsignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// A handler's system calls leave errno as the interrupted code had it: that code may be
// about to read it.
struct keeperrno {
  int saved = errno;
  ~keeperrno() { errno = saved; }
};

// A save in progress leaves no temporary file behind on these ways out (the cleanup is
// async-signal-safe too).
void oncrash(int sig) {
  keeperrno k;
  emergencyrestore();
  cleanup();
  passon(sig); // the previous handler, or the default, takes it
}

void onstop(int sig) {
  keeperrno k;
  if (stopsig) { // asked twice: the program did not get out in time
    emergencyrestore();
    cleanup();
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  stopsig = sig;
}

void onwinch(int) { resized = 1; }

void onsuspend(int) { suspendreq = 1; }

void atexitrestore() {
  emergencyrestore();
  cleanup();
}

} // namespace

// Async-signal-safe: only tcsetattr and write.
void emergencyrestore() {
  if (!active.exchange(0)) return;
  tcsetattr(0, TCSANOW, &savedin);
  if (outseparate) tcsetattr(1, TCSANOW, &savedout);
  int pub = restorepub;
  if (pub / 2 > 0) (void)!write(1, restorebuf[pub % 2], pub / 2);
}

void cleanup() {
  if (leftbehind) leftbehind();
}

void setrestorebytes(const std::string &s) {
  int spare = 1 - restorepub % 2;
  size_t n = std::min(s.size(), sizeof restorebuf[spare]);
  memcpy(restorebuf[spare], s.data(), n);
  restorepub = static_cast<int>(n) * 2 + spare;
}

void registeratexit() {
  static bool registered = false;
  if (!registered) registered = atexit(atexitrestore) == 0;
}

void endbysignal(int sig) {
  emergencyrestore();
  cleanup();
  signal(sig, SIG_DFL); // ended by the signal itself
  raise(sig);
  _exit(128 + sig);
}

void installsignals() {
  catchsignal(SIGWINCH, onwinch, SA_RESTART);
  catchsignal(SIGTSTP, onsuspend, SA_RESTART);
  for (int s : stopsignals) catchsignal(s, onstop, SA_RESTART);
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) catchsignal(s, onstop, SA_RESTART);
  for (int s : crashsignals) catchsignal(s, oncrash, SA_RESTART);
  catchsignal(SIGPIPE, SIG_IGN, SA_RESTART);
}

void restoresignals() {
  restoresignal(SIGWINCH);
  restoresignal(SIGTSTP);
  for (int s : stopsignals) restoresignal(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) restoresignal(s);
  for (int s : crashsignals) restoresignal(s);
  restoresignal(SIGPIPE);
}

// The bytes of the emergency restore, for the terminal's size as it is now.
void termbackend::buildrestore() {
  std::string s = cap("sgr0");
  if (const char *csr = capstr("csr")) s += padded(tiparm(csr, 0, LINES - 1));
  s += cap("cnorm");
  if (altscreen) {
    s += cap("rmcup");
  } else if (const char *cup = capstr("cup")) {
    s += padded(tiparm(cup, LINES - 1, 0));
    s += "\r\n";
  }
  setrestorebytes(s);
}

// Ctrl-Z or SIGTSTP: the terminal goes back to the shell as it was, the program stops, and
// when it is continued (fg) it takes the terminal again and draws everything anew.
void termbackend::suspend() {
  suspendreq = 0;
  endwin();
  tcsetattr(0, TCSADRAIN, &savedin);
  if (outseparate) tcsetattr(1, TCSADRAIN, &savedout);
  active = 0;
  struct sigaction dfl, mine;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  raise(SIGTSTP); // returns once continued
  sigaction(SIGTSTP, &mine, nullptr);
  active = 1;
  tcsetattr(0, TCSANOW, &rawin);
  reset_prog_mode();
  resized = 1; // the size may have changed meanwhile; everything is drawn again
  draw();
}

} // namespace termback
