// Placeholder terminal backend (replaced by the ncurses one).
#include "platform/terminal.h"

#include "tidef.h"

int terminalmain(const std::function<int()> &body) {
  try {
    return body();
  } catch (progexit &e) {
    return e.status;
  }
}
