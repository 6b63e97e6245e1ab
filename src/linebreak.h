// The break: how a wait on the link that was broken off unwinds to whoever started it.
#pragma once

// Why a wait on the link was broken off.
enum breakkind : int {
  BREAK_USER = 1,  // the user's break: both Shift keys, or Ctrl-C
  BREAK_STUCK = 2, // both lines stayed low too long: no calculator holds them so
  BREAK_LOST = 3,  // the cable in use went away
  BREAK_SIGNAL = 4,  // a stop signal came (the transfers for scripts)
  BREAK_TIMEOUT = 5, // nothing moved on the link for the time limit (--timeout)
};
// Thrown where a wait is broken (the link's samples, the byte cables' tries, a write that
// waits for its reader); caught by the command loop, which prints "\n Ready.\n\r", and by the
// transfers for scripts, which say why in words of their own.
struct linebreak {
  breakkind kind;
};
