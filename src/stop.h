// What ends a wait on the link before its far end answers: one stop token, fed by the user's
// keys (the full-screen program), by the signal module (the transfers for scripts) and by a
// deadline on a link that has gone still (--timeout). The waits of the link and of the byte
// transports under it poll it between two looks at the cable; the break that ends the wait
// then carries the kind of stop (linebreak.h).
#pragma once
#include <csignal>

#include "clock.h"
#include "linebreak.h"

class stoptoken {
public:
  // The user's break, as the front end reads it (both Shift keys held, or Ctrl-C): cheap
  // enough for every sample. nullptr: no keys feed this token.
  bool (*keys)() = nullptr;
  // The flag of the signal module: the number of the stop signal that came, 0 while none has.
  // nullptr: no signals feed this token.
  const volatile sig_atomic_t *signal = nullptr;
  // A wait ends once nothing has moved on the link for this long (0: never).
  long limitms = 0;
  // A cable that goes away in the middle of a wait ends it (BREAK_LOST); false: the link goes
  // on unplugged, and the user ends the wait.
  bool lostbreaks = false;

  // A new wait begins: the time limit counts from now.
  void rearm() { seen = coarsems(); }
  // Something moved on the link: a line changed, a byte went or came.
  void moved() {
    if (limitms) seen = coarsems();
  }
  // Why the wait must end now (BREAK_USER, BREAK_SIGNAL, BREAK_TIMEOUT), or 0.
  int check() const {
    if (keys && keys()) return BREAK_USER;
    if (signal && *signal) return BREAK_SIGNAL;
    if (limitms && coarsems() - seen >= limitms) return BREAK_TIMEOUT;
    return 0;
  }

private:
  long seen = 0;
};
