// The one signal module: every handler the program installs goes in through it, and the
// action that was there before comes back through it. On top of that, the stops of a run:
// the signals that stop it as the break does, and those that end it at once, for as long as
// a guard lives. A stop signal sets the flag that a link's stop token polls
// (stoptoken::signal); a fatal one runs the program's async-signal-safe cleanup (the new file
// of a save in progress goes) and ends the program by the same signal.
//
//   catchsignal      installs a handler for a signal, keeping the action before
//   restoresignal    puts the action before back
//   passon           async-signal-safe: the action before takes the signal now (it is raised again)
//   signalguard      the stops of a run while it lives; the actions before come back at its end
//   STOPSIGNALS      SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2
#pragma once
#include <csignal>
#include <span>

inline constexpr int STOPSIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// handler (or SIG_IGN) for s, with sigaction's flags (SA_RESTART, ...) and no signal blocked
// while it runs; the action before is kept for restoresignal and passon.
void catchsignal(int s, void (*handler)(int), int flags = 0);
void restoresignal(int s);
void passon(int s);

class signalguard {
public:
  // What the stop signals do: set the flag (no SA_RESTART: a signal cuts a sleep on the cable
  // short), or end the program as the fatal ones do (a run that has no wait to end).
  enum stopping { SETFLAG, END };
  // stops: the stop signals; fatalcleanup (nullptr: none) is run before the fatal signals end
  // the program; ignorepipe: SIGPIPE is ignored (a closed standard error is no reason to die
  // mid-save).
  signalguard(std::span<const int> stops, void (*fatalcleanup)(), bool ignorepipe, stopping how = SETFLAG);
  ~signalguard();
  signalguard(const signalguard &) = delete;
  signalguard &operator=(const signalguard &) = delete;
  // The number of the stop signal that came since the guard was made; 0 while none has.
  const volatile sig_atomic_t *flag() const;
  int caught() const { return *flag(); }
};
