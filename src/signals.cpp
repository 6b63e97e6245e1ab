// Every handler the program installs, with the actions they took the place of, and the stops
// of a run with the flag and the cleanup their handlers reach: the only state here is what a
// signal handler may touch.
#include "signals.h"

#include <vector>

namespace {

struct sigaction before[NSIG]; // the action each signal had before its handler came

volatile sig_atomic_t stopflag = 0;
void (*volatile cleanup)() = nullptr;

// The signals that end a run at once: the new file of a save in progress is removed first.
const int fatalsignals[] = {SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
                            SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGTRAP, SIGSYS};
std::vector<int> guarded; // what the guard installed, for its end

void onstop(int s) { stopflag = s; }
void onfatal(int s) {
  if (void (*c)() = cleanup) c();
  passon(s);
}

void guard(int s, void (*handler)(int)) {
  catchsignal(s, handler);
  guarded.push_back(s);
}

} // namespace

void catchsignal(int s, void (*handler)(int), int flags) {
  if (s <= 0 || s >= NSIG) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(s, &sa, &before[s]);
}

void restoresignal(int s) {
  if (s > 0 && s < NSIG) sigaction(s, &before[s], nullptr);
}

void passon(int s) {
  sigaction(s, &before[s], nullptr); // the previous handler, or the default, takes it
  raise(s);
}

signalguard::signalguard(std::span<const int> stops, void (*fatalcleanup)(), bool ignorepipe, stopping how) {
  stopflag = 0;
  cleanup = fatalcleanup;
  for (int s : stops) guard(s, how == END ? onfatal : onstop);
  if (fatalcleanup)
    for (int s : fatalsignals) guard(s, onfatal);
  if (ignorepipe) guard(SIGPIPE, SIG_IGN);
}

signalguard::~signalguard() {
  for (auto s = guarded.rbegin(); s != guarded.rend(); ++s) restoresignal(*s);
  guarded.clear();
  cleanup = nullptr;
}

const volatile sig_atomic_t *signalguard::flag() const { return &stopflag; }
