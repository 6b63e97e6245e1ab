// Headless console backend: scripted keys, the model as the screen.
#include "console/headless.h"

void scriptkeys::pump(bool wait) {
  if (keywaiting()) return;
  if (pos >= script.size()) {
    if (wait) throw scriptend{};
    return;
  }
  uint8_t c = static_cast<uint8_t>(script[pos++]);
  if (c == 0x03) {
    breakpush(); // a wait that a break can end returns now; any other reads on
  } else {
    keypush(c);
  }
}

headless::headless(std::string script) : keys(std::move(script)) {
  keyreset();
  conreset();
  setscreen(&screen);
  setkeys(&keys);
}

headless::~headless() {
  setscreen(nullptr);
  setkeys(nullptr);
  keyreset();
}
