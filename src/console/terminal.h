// The terminal backend: draws the console model on a real terminal through ncursesw and
// decodes the terminal's key sequences into the PC codes that getch gives.
//
// Drawing: every cell is shown as its code page 437 glyph in the colours of its attribute
// (bright text through bold on an 8-colour terminal, bold and reverse video on one without
// colours). The terminal is refreshed before every blocking key read and at most every
// FRAME_MS while output goes on; the model's scrolls of full-width windows become terminal
// scrolls. An 80x24 terminal shows rows 2-25, the work area and the status area (the title
// bar is left out); a smaller one shows what fits and, on its last row, the size it needs;
// a resize redraws. Every terminfo string goes out through tputs, padding and all, and a
// terminal that cannot place its cursor is refused.
//
// Keys: a reader thread reads the raw bytes of standard input, decodes them (keydecode.h)
// and fills the key queue; Ctrl-C becomes the break instead of a key, and Ctrl-Z (unless
// talk mode wants it as a key) suspends the program as SIGTSTP does: the terminal is put
// back, and redrawn when the program is continued. On the Linux text console it also
// follows the real Shift keys.
//
// Leaving: every way out restores the terminal (the program's end, a bad option, SIGTERM,
// SIGHUP, a crash), and what the program showed last stays readable on the terminal.
#pragma once
#include <functional>

enum { FRAME_MS = 30 };

// Takes over the terminal, runs body (which returns the exit status), and restores the
// terminal on every way out, leaving what the program last showed readable on it. cleanup
// (async-signal-safe, or nullptr) removes what the program must not leave behind (a save's
// temporary file) on the ways out that a signal, a crash, an exception or exit() take.
// Returns the exit status (2 when the terminal cannot be used).
int terminalmain(const std::function<int()> &body, void (*cleanup)());
