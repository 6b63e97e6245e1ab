// How the layers below the commands (the link, the cables, the file formats, the virtual
// calculator's PC side) tell the user what happens and learn that the user wants to stop:
// the one narrow interface between them and whatever shows the program. The console
// implements it (console/report.cpp); in script mode the same text reaches standard error
// through the console model, as every other line does.
#pragma once
#include <cstddef>

#include "linebreak.h"

// Text for the user, through the console's output rules (bell, BS, LF, CR, wrap, scroll),
// exactly as printf would format it.
int say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Bytes from outside (a name a calculator sent) shown as they are, each as its glyph: none
// rings the bell or moves the cursor.
void sayglyphs(const char *s, size_t n);
// What was said shows now: a wait of unknown length follows.
void sayflush();
// The user asked to stop: both Shift keys held, or Ctrl-C. Cheap enough for every sample.
bool breakrequested();

// The one place the user's break ends a wait: says so and throws BREAK_USER.
[[noreturn]] inline void userbreak() {
  say("\n User break. \r\n");
  throw linebreak{BREAK_USER};
}
// Between two tries of a wait: the user's break, if it was asked for.
inline void takebreak() {
  if (breakrequested()) userbreak();
}
