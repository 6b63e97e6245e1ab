// The console side of report.h: what the lower layers say goes through the console model.
#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "console/console.h"

int say(const char *fmt, ...) {
  char small[256];
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    conputs(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), fmt, ap2);
    conputs(big.data(), static_cast<size_t>(n));
  }
  va_end(ap2);
  return n;
}

void sayglyphs(const char *s, size_t n) { conglyphs(s, n); }

void sayflush() {
  if (screenbackend *b = currentscreen()) b->flush();
}

bool breakrequested() { return (shiftflags() & 3) == 3; }
