// The one signal module: the signals that stop a run as the break does, and those that end it
// at once, installed for as long as a guard lives and restored after it. A stop signal sets
// the flag that a link's stop token polls (stoptoken::signal); a fatal one runs the program's
// async-signal-safe cleanup (the new file of a save in progress goes) and ends the program by
// the same signal.
//
//   signalguard      installs the handlers while it lives; the ones before come back at its end
//   STOPSIGNALS      SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2
#pragma once
#include <csignal>
#include <span>

inline constexpr int STOPSIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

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
