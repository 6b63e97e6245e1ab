// The stop and fatal signals, with the flag and the cleanup their handlers reach: the only
// state here is what a signal handler may touch.
#include "signals.h"

#include <vector>

namespace {

volatile sig_atomic_t stopflag = 0;
void (*volatile cleanup)() = nullptr;

// The signals that end the program at once: the new file of a save in progress is removed first.
const int fatalsignals[] = {SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
                            SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGTRAP, SIGSYS};
struct sigaction before[NSIG];
std::vector<int> installed;

void onstop(int s) { stopflag = s; }
void onfatal(int s) {
  if (void (*c)() = cleanup) c();
  sigaction(s, &before[s], nullptr); // the previous handler, or the default, takes it
  raise(s);
}

void install(int s, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(s, &sa, &before[s]);
  installed.push_back(s);
}

} // namespace

signalguard::signalguard(std::span<const int> stops, void (*fatalcleanup)(), bool ignorepipe, stopping how) {
  stopflag = 0;
  cleanup = fatalcleanup;
  for (int s : stops) install(s, how == END ? onfatal : onstop);
  if (fatalcleanup)
    for (int s : fatalsignals) install(s, onfatal);
  if (ignorepipe) install(SIGPIPE, SIG_IGN);
}

signalguard::~signalguard() {
  for (auto s = installed.rbegin(); s != installed.rend(); ++s) sigaction(*s, &before[*s], nullptr);
  installed.clear();
  cleanup = nullptr;
}

const volatile sig_atomic_t *signalguard::flag() const { return &stopflag; }
