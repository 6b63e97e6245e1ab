// Headless console backend: scripted keys, the model as the screen.
#include "console/headless.h"

#include "console/keydecode.h"

typedkeys terminalkeys(std::string_view bytes) {
  keytable t;
  addcommonkeys(t);
  keydecoder dec(t);
  typedkeys k;
  dec.feed(bytes, k.codes, &k.chars);
  dec.expire(k.codes, &k.chars);
  return k;
}

void scriptkeys::pump(bool wait) {
  if (pos >= script.size()) { // the script is done: no lock on the queue for a look between samples
    if (wait && !keywaiting()) throw scriptend{};
    return;
  }
  if (keywaiting()) return;
  char32_t ch = pos < chars.size() ? chars[pos] : 0;
  uint8_t c = static_cast<uint8_t>(script[pos++]);
  if (ch) {
    keypushchar(c, ch);
  } else if (c == KB_CTRLC) {
    breakpush(); // a wait that a break can end returns now; any other reads on
  } else {
    keypush(c);
  }
}

headless::headless(std::string script) : headless(typedkeys{std::move(script), {}}) {}

headless::headless(aheadkeys typed, std::string later) : headless(typed.keys + later) {
  keys.ahead = typed.keys.size();
}

headless::headless(typedkeys typed) : keys(std::move(typed)) {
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
