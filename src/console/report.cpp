// The console side of report.h: what the lower layers say goes through the console model.
#include "report.h"

#include <cstdarg>

#include "console/console.h"

int say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vcprintf(fmt, ap);
  va_end(ap);
  return n;
}

void sayglyphs(const char *s, size_t n) { conglyphs(s, n); }

void sayflush() {
  if (screenbackend *b = currentscreen()) b->flush();
}

bool breakrequested() { return (shiftflags() & 3) == 3; }
