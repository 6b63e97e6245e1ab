// The key decoder: a table of terminal key sequences, a matcher over it, and the rules for
// bytes that start no sequence (Esc, Alt, UTF-8 characters, unknown control sequences).
#include "console/keydecode.h"

#include <map>

#include "console/console.h"

uint8_t altscan(uint8_t c) {
  static const char rows[3][11] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static const uint8_t first[3] = {0x10, 0x1E, 0x2C};
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
  for (int r = 0; r < 3; r++)
    for (int i = 0; rows[r][i]; i++)
      if (rows[r][i] == c) return static_cast<uint8_t>(first[r] + i);
  return 0;
}

// ---- the table ------------------------------------------------------------------------------

void keytable::add(std::string_view seq, std::string codes) {
  if (seq.empty() || seq.size() > KEYHOLD_MAX) return;
  for (const auto &e : entries)
    if (e.seq == seq) return;
  entries.push_back({std::string(seq), std::move(codes)});
}

keymatch keytable::match(std::string_view buf, const std::string **codes) const {
  bool longer = false;
  *codes = nullptr;
  for (const auto &e : entries) {
    if (e.seq.size() < buf.size() || e.seq.compare(0, buf.size(), buf) != 0) continue;
    if (e.seq.size() == buf.size()) *codes = &e.codes;
    else longer = true;
  }
  if (longer) return keymatch::partial;
  return *codes ? keymatch::complete : keymatch::none;
}

size_t keytable::longestprefix(std::string_view buf, const std::string **codes) const {
  size_t best = 0;
  *codes = nullptr;
  for (const auto &e : entries)
    if (e.seq.size() > best && buf.substr(0, e.seq.size()) == e.seq) {
      best = e.seq.size();
      *codes = &e.codes;
    }
  return best;
}

namespace {

struct keyname {
  const char *seq;
  uint8_t scan; // 0: the codes are given instead
  const char *codes;
};

// xterm and vt220 in both cursor modes, rxvt, and the Linux console.
const keyname common[] = {
    {"\x1b[A", SC_UP, nullptr},      {"\x1bOA", SC_UP, nullptr},
    {"\x1b[B", SC_DOWN, nullptr},    {"\x1bOB", SC_DOWN, nullptr},
    {"\x1b[C", SC_RIGHT, nullptr},   {"\x1bOC", SC_RIGHT, nullptr},
    {"\x1b[D", SC_LEFT, nullptr},    {"\x1bOD", SC_LEFT, nullptr},
    {"\x1b[H", SC_HOME, nullptr},    {"\x1bOH", SC_HOME, nullptr},
    {"\x1b[1~", SC_HOME, nullptr},   {"\x1b[7~", SC_HOME, nullptr},
    {"\x1b[F", SC_END, nullptr},     {"\x1bOF", SC_END, nullptr},
    {"\x1b[4~", SC_END, nullptr},    {"\x1b[8~", SC_END, nullptr},
    {"\x1b[2~", SC_INS, nullptr},    {"\x1b[3~", SC_DEL, nullptr},
    {"\x1b[5~", SC_PGUP, nullptr},   {"\x1b[6~", SC_PGDN, nullptr},
    {"\x1bOP", SC_F1 + 0, nullptr},  {"\x1bOQ", SC_F1 + 1, nullptr},
    {"\x1bOR", SC_F1 + 2, nullptr},  {"\x1bOS", SC_F1 + 3, nullptr},
    {"\x1b[11~", SC_F1 + 0, nullptr}, {"\x1b[12~", SC_F1 + 1, nullptr},
    {"\x1b[13~", SC_F1 + 2, nullptr}, {"\x1b[14~", SC_F1 + 3, nullptr},
    {"\x1b[[A", SC_F1 + 0, nullptr}, {"\x1b[[B", SC_F1 + 1, nullptr},
    {"\x1b[[C", SC_F1 + 2, nullptr}, {"\x1b[[D", SC_F1 + 3, nullptr},
    {"\x1b[[E", SC_F1 + 4, nullptr}, {"\x1b[15~", SC_F1 + 4, nullptr},
    {"\x1b[17~", SC_F1 + 5, nullptr}, {"\x1b[18~", SC_F1 + 6, nullptr},
    {"\x1b[19~", SC_F1 + 7, nullptr}, {"\x1b[20~", SC_F1 + 8, nullptr},
    {"\x1b[21~", SC_F10, nullptr},   {"\x1b[23~", SC_F11, nullptr},
    {"\x1b[24~", SC_F12, nullptr},   {"\x1b[Z", SC_BACKTAB, nullptr},
    {"\x1bOM", 0, "\r"},             // keypad Enter
    {"\x7f", 0, "\x08"},             // Backspace as most terminals send it
    {"\n", 0, "\r"},                 // Enter sent as a line feed
};

struct capname {
  const char *cap;
  uint8_t scan;
  const char *codes;
};

const capname caps[] = {
    {"kcuu1", SC_UP, nullptr},   {"kcud1", SC_DOWN, nullptr}, {"kcub1", SC_LEFT, nullptr},
    {"kcuf1", SC_RIGHT, nullptr}, {"khome", SC_HOME, nullptr}, {"kend", SC_END, nullptr},
    {"kpp", SC_PGUP, nullptr},   {"knp", SC_PGDN, nullptr},   {"kich1", SC_INS, nullptr},
    {"kdch1", SC_DEL, nullptr},  {"kf1", SC_F1 + 0, nullptr}, {"kf2", SC_F1 + 1, nullptr},
    {"kf3", SC_F1 + 2, nullptr}, {"kf4", SC_F1 + 3, nullptr}, {"kf5", SC_F1 + 4, nullptr},
    {"kf6", SC_F1 + 5, nullptr}, {"kf7", SC_F1 + 6, nullptr}, {"kf8", SC_F1 + 7, nullptr},
    {"kf9", SC_F1 + 8, nullptr}, {"kf10", SC_F10, nullptr},   {"kf11", SC_F11, nullptr},
    {"kf12", SC_F12, nullptr},   {"kcbt", SC_BACKTAB, nullptr}, {"kent", 0, "\r"},
    {"kbs", 0, "\x08"},
};

std::string codesof(uint8_t scan, const char *codes) { return scan ? extkey(scan) : std::string(codes); }

} // namespace

void addcommonkeys(keytable &t) {
  for (const auto &k : common) t.add(k.seq, codesof(k.scan, k.codes));
  t.add(std::string_view("\0", 1), extkey(SC_CTRL2)); // Ctrl-@ / Ctrl-Space, as Ctrl-2 on a PC
}

void addterminfokeys(keytable &t, const std::function<const char *(const char *)> &lookup) {
  for (const auto &c : caps) {
    const char *s = lookup(c.cap);
    if (!s || !*s) continue;
    // A key string that is one printable character would swallow that character.
    if (s[1] == 0 && static_cast<unsigned char>(s[0]) >= 0x20 && s[0] != 0x7F) continue;
    // Only Backspace may be a lone control byte: any other would shadow a Ctrl key.
    if (s[1] == 0 && c.codes == nullptr) continue;
    t.add(s, codesof(c.scan, c.codes));
  }
}

keytable defaultkeytable(const std::function<const char *(const char *)> &lookup) {
  keytable t;
  if (lookup) addterminfokeys(t, lookup);
  addcommonkeys(t);
  return t;
}

// ---- the decoder ----------------------------------------------------------------------------

namespace {

// Length of a whole control sequence "Esc [ params intermediates final" at the start of s,
// -1 while it is incomplete, 0 when s does not hold one.
int csilen(std::string_view s) {
  size_t i = 2;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) i++;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) i++;
  if (i == s.size()) return -1;
  if (s[i] >= 0x40 && s[i] <= 0x7E) return static_cast<int>(i + 1);
  return 0;
}

// Unicode code point to code page 437 byte, for the characters above 0x7F.
int cp437byte(unsigned cp) {
  static const std::map<unsigned, uint8_t> rev = [] {
    std::map<unsigned, uint8_t> m;
    for (int b = 0x80; b <= 0xFF; b++) m.emplace(cp437_point(static_cast<uint8_t>(b)), static_cast<uint8_t>(b));
    return m;
  }();
  auto it = rev.find(cp);
  return it == rev.end() ? -1 : it->second;
}

int utf8tail(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF4) return 3;
  return -1;
}

} // namespace

void keydecoder::feed(std::string_view bytes, std::string &out, std::u32string *typed) {
  chars = typed;
  for (char b : bytes) {
    auto c = static_cast<uint8_t>(b);
    if (skipping) {
      if (c >= 0x20 && c <= 0x3F) continue; // parameters and intermediates
      skipping = false;
      if (c >= 0x40 && c <= 0x7E) continue; // its final byte
    }
    held += b;
    settle(false, out);
    if (held.size() < KEYHOLD_MAX) continue;
    // Still undecided at the limit: a control sequence this long is no key, and is dropped
    // up to its final byte; anything else is settled as if the timeout had passed.
    if (held.size() > 2 && held[0] == '\x1b' && held[1] == '[') {
      held.clear();
      skipping = true;
    } else {
      settle(true, out);
    }
  }
  if (chars) chars->resize(out.size(), 0);
  chars = nullptr;
}

void keydecoder::expire(std::string &out, std::u32string *typed) {
  chars = typed;
  skipping = false;
  settle(true, out);
  if (chars) chars->resize(out.size(), 0);
  chars = nullptr;
}

void keydecoder::settle(bool expired, std::string &out) {
  while (!held.empty()) {
    const std::string *codes;
    keymatch m = table.match(held, &codes);
    if (m == keymatch::complete) {
      out += *codes;
      held.clear();
      return;
    }
    if (m == keymatch::partial && !expired) return;
    size_t n = table.longestprefix(held, &codes);
    if (n) {
      out += *codes;
    } else {
      n = fallback(expired, out);
      if (n == 0) return;
    }
    held.erase(0, n);
  }
}

// Bytes that begin no table sequence. Returns how many bytes were used, 0 to wait for more.
size_t keydecoder::fallback(bool expired, std::string &out) {
  auto b = static_cast<uint8_t>(held[0]);
  if (b == KB_ESC) { // the escape byte: Esc itself, Alt with a key, or a sequence
    if (held.size() == 1) {
      if (!expired) return 0;
      out += static_cast<char>(KB_ESC); // a lone Esc is the Esc key
      return 1;
    }
    auto c = static_cast<uint8_t>(held[1]);
    if (c == '[') {
      int n = csilen(held);
      if (n < 0 && !expired) return 0;
      if (n > 0) return n; // a key this table does not know (a modified key, say): dropped
      out += static_cast<char>(KB_ESC);
      return 1;
    }
    if (c == 'O') {
      if (held.size() >= 3) return 3; // unknown keypad or function key: dropped
      if (!expired) return 0;
      out += extkey(altscan('O'));
      return 2;
    }
    if (uint8_t s = altscan(c)) {
      out += extkey(s);
      return 2;
    }
    out += static_cast<char>(KB_ESC); // Esc, then the next byte as a key of its own
    return 1;
  }
  if (b >= 0x80) {
    int tail = utf8tail(b);
    if (tail > 0) {
      size_t have = 1;
      while (have < held.size() && have <= static_cast<size_t>(tail) &&
             (static_cast<uint8_t>(held[have]) & 0xC0) == 0x80)
        have++;
      if (have == static_cast<size_t>(tail) + 1) {
        char32_t cp = b & (0x3F >> tail);
        for (size_t i = 1; i < have; i++) cp = cp << 6 | (held[i] & 0x3F);
        // An overlong form (which could spell "/" unseen), a surrogate, a code point past
        // Unicode or a C1 control is no character to type.
        static const char32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[tail] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < 0xA0) return have;
        int pc = cp437byte(cp);
        if (chars) chars->resize(out.size(), 0);
        out += static_cast<char>(pc >= 0 ? pc : NOGLYPH);
        if (chars) chars->push_back(cp);
        return have;
      }
      if (have == held.size() && !expired) return 0; // the rest of the character is coming
    }
    // Not UTF-8: a key with the meta bit, which is Alt.
    if (uint8_t s = altscan(b & 0x7F)) out += extkey(s);
    return 1;
  }
  out += static_cast<char>(b);
  return 1;
}

int shiftstate::update(int kstate, bool typed, long now_ms) {
  const int l = 1 << KG_SHIFTL_BIT, r = 1 << KG_SHIFTR_BIT;
  if (kstate & (l | r)) {
    held = false;
    return (kstate & r ? 1 : 0) | (kstate & l ? 2 : 0);
  }
  if (!(kstate & (1 << KG_SHIFT_BIT))) {
    held = false;
    return 0;
  }
  if (!held || typed) {
    held = true;
    since = now_ms;
  }
  return now_ms - since >= SHIFTHOLD_MS ? 3 : 2;
}
