// The headless console backend for tests: keys come from a script, the screen is the
// model itself (read it with at() and rowtext()).
#pragma once
#include <algorithm>
#include <string>
#include <string_view>

#include "console/console.h"

// Keys as a terminal sends them (UTF-8 characters, escape sequences), decoded as the terminal
// backend decodes them (with the common key table): the key bytes, and beside each the
// character it stands for (0: none).
struct typedkeys {
  std::string codes;
  std::u32string chars;
};
typedkeys terminalkeys(std::string_view bytes);

// A script of key bytes. The byte 0x03 (Ctrl-C) is delivered as the break, not as a key.
// Keys are handed over one at a time, each only once the queue is empty, so that a
// Ctrl-C in the script reaches the program after every key before it has been read.
// Where chars holds a character beside a byte, that key is the typed character.
// The first `ahead` keys were typed before the program read any: droptypeahead drops those
// it has not read. The others are typed one by one as the program looks for a key, and only
// one already handed to the queue (a poll looked) is dropped with them.
struct scriptkeys : keysource {
  std::string script;
  std::u32string chars;
  size_t pos = 0;
  size_t ahead = 0;
  explicit scriptkeys(std::string s = {}) : script(std::move(s)) {}
  explicit scriptkeys(typedkeys k) : script(std::move(k.codes)), chars(std::move(k.chars)) {}
  void pump(bool wait) override;
  bool polls() const override { return true; }
  void droptyped() override { pos = std::max(pos, ahead); }
  bool done() const { return pos >= script.size(); }
};

// Keys typed ahead, before the program reads any (headless(aheadkeys{"x.85g\ry"}, "Y")).
struct aheadkeys {
  std::string keys;
};

struct headlessscreen : screenbackend {
  int bells = 0, flushes = 0;
  void bell() override { bells++; }
  void flush() override { flushes++; }
};

// Installs a fresh headless console with the given key script and resets the model.
struct headless {
  headlessscreen screen;
  scriptkeys keys;
  explicit headless(std::string script = {});
  explicit headless(typedkeys typed);
  // The keys typed ahead, then those typed as the program reads them.
  headless(aheadkeys typed, std::string later);
  ~headless();
};
