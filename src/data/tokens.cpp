// Text of the bytes of names, strings, programs and equations, and the tokenizer that turns
// listings back into those bytes, walking the tables of tokentables.h. A listing is built a
// token at a time, and each token is checked against the tokenizer as it is placed, so that
// what is written always reads back into the bytes it came from.
#include "data/tokens.h"

#include <algorithm>
#include <array>

#include "data/tokentables.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- characters and escapes -------------------------------------------------------------------

// The byte b after a mark: \xHH, or %HH in a file name.
void hexbyte(std::string &o, const char *mark, uint8_t b) {
  static const char hex[] = "0123456789ABCDEF";
  o += mark;
  o += hex[b >> 4];
  o += hex[b & 15];
}

void escape(std::string &o, uint8_t b) { hexbyte(o, "\\x", b); }

void escapes(std::string &o, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++) escape(o, p[i]);
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape \xHH at t[i], or -1.
int readescape(std::string_view t, size_t i) {
  if (i + 4 > t.size() || t[i] != '\\' || t[i + 1] != 'x') return -1;
  int h = hexdigit(t[i + 2]), l = hexdigit(t[i + 3]);
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

} // namespace

size_t utf8len(std::string_view t, size_t i) {
  auto c = static_cast<uint8_t>(t[i]);
  if (c < 0x80) return 1;
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (!n || i + n > t.size()) return 0;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    auto d = static_cast<uint8_t>(t[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (d & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

uint32_t codepoint(std::string_view t, size_t i, size_t n) {
  auto c = static_cast<uint8_t>(t[i]);
  uint32_t u = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) u = u << 6 | (static_cast<uint8_t>(t[i + k]) & 0x3F);
  return u;
}

namespace {

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isdigit(char c) { return c >= '0' && c <= '9'; }
bool starts(std::string_view t, size_t i, std::string_view s) { return t.substr(i, s.size()) == s; }

// ---- spellings: texts and what they stand for, longest first by their first byte ---------------

struct spell {
  std::string text;
  unsigned value;
};

struct matcher {
  std::array<std::vector<spell>, 256> by;
  void add(std::string text, unsigned value) {
    if (text.empty()) return;
    auto &v = by[static_cast<uint8_t>(text[0])];
    for (const spell &s : v)
      if (s.text == text) return;
    v.push_back({std::move(text), value});
  }
  void finish() {
    for (auto &v : by)
      std::stable_sort(v.begin(), v.end(), [](const spell &a, const spell &b) { return a.text.size() > b.text.size(); });
  }
  const spell *longest(std::string_view t, size_t i) const {
    if (i >= t.size()) return nullptr;
    for (const spell &s : by[static_cast<uint8_t>(t[i])])
      if (starts(t, i, s.text)) return &s;
    return nullptr;
  }
};

// ---- the TI-85 font ---------------------------------------------------------------------------

struct fonttables {
  std::array<const char *, 256> glyph{}; // Unicode of the bytes outside 20-7E
  matcher chars;                         // every glyph and ASCII character, to its byte
  fonttables() {
    for (size_t i = 0; i < nfont85; i++) glyph[font85[i].byte] = font85[i].unicode;
    for (unsigned b = 0x20; b < 0x7F; b++)
      if (b != '\\') chars.add(std::string(1, static_cast<char>(b)), b);
    for (size_t i = 0; i < nfont85; i++) chars.add(font85[i].unicode, font85[i].byte);
    // the glyphs other tables give the same bytes: read, never written
    chars.add("▶", 0x05);
    chars.add("▸", 0x05);
    chars.add("−", 0x1A);
    chars.finish();
  }
};
const fonttables &font() {
  static const fonttables f;
  return f;
}

void fontchar(std::string &o, uint8_t b, spelling s) {
  if (b == '\\') o += "\\\\";
  else if (b >= 0x20 && b < 0x7F) o += static_cast<char>(b);
  else if (s == spelling::UNICODE && font().glyph[b]) o += font().glyph[b];
  else escape(o, b);
}

// The font byte of the character (or escape, or \\) at t[i], and its length in *len; -1 when
// it has none.
int fontbyte(std::string_view t, size_t i, size_t *len) {
  if (t[i] == '\\') {
    *len = i + 1 < t.size() && t[i + 1] == '\\' ? 2 : 4;
    return *len == 2 ? '\\' : readescape(t, i);
  }
  const spell *m = font().chars.longest(t, i);
  if (!m) return -1;
  *len = m->text.size();
  return static_cast<int>(m->value);
}

bool isfontletter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == 0xC1; }

// ---- the token tables, ready to match ---------------------------------------------------------

enum : unsigned { NAMEROW = 0x10000 }; // a value at or above: a row of names85

void addspelling(matcher &m, const std::string &text, tokspace sp, unsigned value, const calcmodel &model) {
  m.add(text, value);
  if (model.number != 82) return; // the TI-85 skips spaces outside text: no spaced spellings
  if (sp != tokspace::NONE) m.add(text + " ", value);
  if (sp == tokspace::BOTH) {
    m.add(" " + text, value);
    m.add(" " + text + " ", value);
  }
}

// A row's spellings and the ones people also write for its glyphs: ▸ and ▶ for the
// conversion arrow ►.
void addspellings(matcher &m, const std::string &text, tokspace sp, unsigned value, const calcmodel &model) {
  addspelling(m, text, sp, value, model);
  for (const char *other : {"▸", "▶"}) {
    std::string v = text;
    for (size_t at; (at = v.find("►")) != std::string::npos;) v.replace(at, std::string_view("►").size(), other);
    if (v != text) addspelling(m, v, sp, value, model);
  }
}

// Whether a spelling is a word: letters (θ among them) and digits, a letter first.
bool wordspelling(std::string_view w) {
  if (w.empty() || isdigit(w[0])) return false;
  for (size_t i = 0; i < w.size();) {
    if (isletter(w[i]) || isdigit(w[i])) i++;
    else if (starts(w, i, "θ")) i += 2;
    else return false;
  }
  return true;
}

struct tokentables {
  const tokrow *rows;
  size_t nrows;
  std::array<int, 65536> row; // the row of a code, or -1
  matcher match;              // both spellings of every row (and on the TI-85, of names85)
  std::vector<bytes> names;   // TI-85: the font bytes of each row of names85
  uint8_t minus, negation;    // the subtraction's and the negation's byte
  std::vector<std::string> words;    // the spellings that are words, of 2 characters or more
  std::vector<std::string> commands; // TI-85: the words that take what follows after a space
  explicit tokentables(const calcmodel &m) {
    rows = m.number == 82 ? tokens82 : tokens85;
    nrows = m.number == 82 ? ntokens82 : ntokens85;
    minus = m.number == 82 ? 0x71 : 0x61;
    negation = m.number == 82 ? 0xB0 : 0xA1;
    row.fill(-1);
    auto word = [&](const char *w) {
      if (wordspelling(w) && std::string_view(w).size() > 1 && std::find(words.begin(), words.end(), w) == words.end())
        words.emplace_back(w);
    };
    for (size_t i = 0; i < nrows; i++) {
      row[rows[i].code] = static_cast<int>(i);
      addspellings(match, rows[i].unicode, rows[i].space, static_cast<unsigned>(i), m);
      addspellings(match, rows[i].ascii, rows[i].space, static_cast<unsigned>(i), m);
      if (rows[i].code == minus) addspelling(match, "−", rows[i].space, static_cast<unsigned>(i), m);
      word(rows[i].unicode);
      word(rows[i].ascii);
      if (m.number == 85 && rows[i].space == tokspace::AFTER && wordspelling(rows[i].ascii)) commands.emplace_back(rows[i].ascii);
    }
    if (m.number == 85)
      for (size_t i = 0; i < nnames85; i++) {
        textfont(names85[i].unicode, names.emplace_back());
        match.add(names85[i].unicode, NAMEROW + static_cast<unsigned>(i));
        match.add(names85[i].ascii, NAMEROW + static_cast<unsigned>(i));
        word(names85[i].unicode);
        word(names85[i].ascii);
      }
    match.finish();
  }
  const tokrow *find(unsigned code) const { return row[code] < 0 ? nullptr : &rows[row[code]]; }
};
const tokentables &tables(const calcmodel &m) {
  static const tokentables t82(TI82), t85(TI85);
  return m.number == 82 ? t82 : t85;
}

bool prefix82(uint8_t b) { return (b >= 0x5C && b <= 0x63 && b != 0x5F) || b == 0x7E; }

// A row's text in a listing, with the spaces that belong to it.
std::string rowtext(const tokrow &r, spelling s) {
  std::string t = s == spelling::UNICODE ? r.unicode : r.ascii;
  if (r.space == tokspace::BOTH) return " " + t + " ";
  if (r.space == tokspace::AFTER) return t + " ";
  return t;
}

} // namespace

std::string escapetext(const uint8_t *p, size_t n) {
  std::string o;
  o.reserve(n * 4);
  escapes(o, p, n);
  return o;
}

// The code points a terminal acts on rather than shows: the C1 controls (CSI, OSC, ST ...),
// and the marks, embeddings, overrides and isolates that turn the direction of the text.
static bool actson(uint32_t u) {
  return (u >= 0x80 && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
         (u >= 0x2066 && u <= 0x2069);
}

std::string printable(const std::string &a) {
  std::string shown;
  shown.reserve(a.size());
  const auto *p = reinterpret_cast<const uint8_t *>(a.data());
  for (size_t i = 0; i < a.size();) {
    uint8_t b = p[i];
    if (b < 0x20 || b == 0x7F) {
      shown += '?', i++;
      continue;
    }
    size_t n = utf8len(a, i); // 0: this byte begins no character, and is escaped alone
    if (n == 0 || actson(codepoint(a, i, n))) shown += escapetext(p + i, n ? n : 1);
    else shown.append(a, i, n);
    i += n ? n : 1;
  }
  return shown;
}

// ---- font and names ---------------------------------------------------------------------------

std::string fonttext(const uint8_t *p, size_t n, spelling s) {
  std::string o;
  for (size_t i = 0; i < n; i++) fontchar(o, p[i], s);
  return o;
}

bool textfont(std::string_view text, std::vector<uint8_t> &out, size_t *bad) {
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    int b = fontbyte(text, i, &len);
    if (b < 0) {
      if (bad) *bad = i;
      return false;
    }
    out.push_back(static_cast<uint8_t>(b));
  }
  return true;
}

std::string nametext(const calcmodel &m, const uint8_t *p, size_t n, spelling s) {
  if (m.number != 82) return fonttext(p, n, s);
  std::string o;
  const tokentables &t = tables(m);
  for (size_t i = 0; i < n && i < 8 && p[i]; i++) {
    uint8_t b = p[i];
    if (prefix82(b)) {
      const tokrow *r = i + 1 < n ? t.find(b << 8 | p[i + 1]) : nullptr;
      if (r) o += s == spelling::UNICODE ? r->unicode : r->ascii;
      else escapes(o, p + i, std::min<size_t>(2, n - i));
      i++;
    } else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || b == '!' || b == '#') {
      o += static_cast<char>(b); // letters and digits of a program name; # and ! the system's
    } else if (b == 0x5B) {
      o += s == spelling::UNICODE ? "θ" : "theta";
    } else if (b == 0x72) {
      o += "Ans"; // the real variable the last answer is kept in
    } else {
      escape(o, b);
    }
  }
  return o;
}

namespace {

void percent(std::string &o, uint8_t b) { hexbyte(o, "%", b); }

bool alnum(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isletter(c) && !isdigit(c)) return false;
  return true;
}

// A TI-82 name as a header holds it, padded to 8 bytes with zeros, is read up to its first
// zero byte that is not the second byte of a two-byte name (a list's L1 is 5D 00): whether
// the bytes b come back so.
bool readsback82(const bytes &b) {
  static const uint8_t prefixes[] = {0x5C, 0x5D, 0x5E, 0x60, 0x61};
  size_t i = 0;
  while (i < 8 && (i < b.size() ? b[i] : 0))
    i += std::find(std::begin(prefixes), std::end(prefixes), b[i]) != std::end(prefixes) ? 2 : 1;
  return std::min<size_t>(i, 8) == b.size();
}

} // namespace

std::string filestem(const calcmodel &m, const uint8_t *p, size_t n, bool program) {
  std::string o;
  if (m.number != 82) {
    for (size_t i = 0; i < n; i++)
      if (isletter(static_cast<char>(p[i])) || isdigit(static_cast<char>(p[i]))) o += static_cast<char>(p[i]);
      else percent(o, p[i]);
  } else {
    const tokentables &t = tables(m);
    for (size_t i = 0; i < n && i < 8 && p[i]; i++) {
      uint8_t b = p[i];
      if (prefix82(b) && i + 1 < n) {
        const tokrow *r = t.find(b << 8 | p[i + 1]);
        std::string a = r ? r->ascii : "";
        if (alnum(a)) o += a;
        else if (a.size() == 3 && a[0] == '[' && a[2] == ']') o += "Mat" + a.substr(1, 1); // [A]: a matrix
        else percent(o, b), percent(o, p[i + 1]);
        i++;
      } else if ((b >= 'A' && b <= 'Z') || isdigit(static_cast<char>(b))) {
        o += static_cast<char>(b);
      } else if (b == 0x5B) {
        o += "theta";
      } else if (b == 0x72) {
        o += "Ans";
      } else {
        percent(o, b);
      }
    }
  }
  if (!program) return o;
  // A program's file name is read back by programname: where the spelling would read back as
  // other bytes (a token's letters, a digit first), each byte that is no letter, digit or θ
  // of a program name, and a digit first, is written %HH.
  bytes back;
  if (programname(m, o, back) && back == bytes(p, p + n)) return o;
  o.clear();
  for (size_t i = 0; i < n; i++) {
    auto c = static_cast<char>(p[i]);
    bool letter = m.number == 82 ? c >= 'A' && c <= 'Z' : isletter(c);
    if (m.number == 82 && p[i] == 0x5B) o += "theta";
    else if (letter || (i && isdigit(c))) o += c;
    else percent(o, p[i]);
  }
  return o;
}

bool programname(const calcmodel &m, std::string_view name, std::vector<uint8_t> &out) {
  bytes b;
  bool escaped = false, firstplain = true;
  for (size_t i = 0; i < name.size();) {
    int h = name[i] == '%' && i + 2 < name.size() ? hexdigit(name[i + 1]) : -1;
    int l = h < 0 ? -1 : hexdigit(name[i + 2]);
    if (l >= 0) { // %HH: the byte itself, for the names no calculator's keys make
      if (b.empty()) firstplain = false;
      b.push_back(static_cast<uint8_t>(h * 16 + l)), i += 3, escaped = true;
      continue;
    }
    if (m.number == 82) {
      if (starts(name, i, "θ")) b.push_back(0x5B), i += 2;
      else if (starts(name, i, "theta")) b.push_back(0x5B), i += 5;
      else if ((name[i] >= 'A' && name[i] <= 'Z') || isdigit(name[i])) b.push_back(static_cast<uint8_t>(name[i++]));
      else return false;
    } else {
      size_t len = 0;
      int c = name[i] == '\\' ? -1 : fontbyte(name, i, &len); // no \xHH escapes in a name
      if (c < 0 || (!isfontletter(static_cast<uint8_t>(c)) && !isdigit(static_cast<char>(c)))) return false;
      b.push_back(static_cast<uint8_t>(c)), i += len;
    }
  }
  if (b.empty() || b.size() > 8) return false;
  if (firstplain && (m.number == 82 ? isdigit(static_cast<char>(b[0])) : !isfontletter(b[0]))) return false;
  if (m.number == 82 && escaped && !readsback82(b)) return false;
  out = std::move(b);
  return true;
}

// ---- the tokenizer ----------------------------------------------------------------------------

namespace {

// Whether a value ends with the token whose (first) byte is b, so that a minus after it is the
// subtraction: numbers, names, strings, closing brackets, the marks after a value (² ! ° ...)
// and the tokens that are values themselves. Elsewhere a value must begin: a minus is the
// negation. The TI-82's two-byte tokens are all values.
bool valueafter82(uint8_t b) {
  return (b >= 0x30 && b <= 0x3A) || (b >= 0x41 && b <= 0x5B) || (b >= 0x0A && b <= 0x0F) || b == 0x11 || b == 0x07 ||
         b == 0x09 || b == 0x2A || b == 0x2D || b == 0x72 || (b >= 0xAB && b <= 0xAD);
}
bool valueafter85(uint8_t b) {
  return (b >= 0x32 && b <= 0x3E) || (b >= 0x41 && b <= 0x4B) || b == 0x2D || b == 0x11 || b == 0x0D || b == 0x0F;
}

// Whether every line of a listing begins with ":" (the text after its last line break is no
// line): the mark the calculator's editor shows at each line's start.
bool marked(std::string_view t) {
  if (t.empty()) return false;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != ':') return false;
    size_t e = t.find('\n', i);
    if (e == std::string_view::npos) break;
    i = e + 1;
  }
  return true;
}

char small(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string folded(std::string_view w) {
  std::string f(w);
  for (char &c : f) c = small(c);
  return f;
}

// Whether a and b differ by one letter: one changed, one more, or two side by side swapped.
bool oneletter(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (a == b || b.size() - a.size() > 1) return false;
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) i++;
  if (a.size() < b.size()) return a.substr(i) == b.substr(i + 1);
  if (a.substr(i + 1) == b.substr(i + 1)) return true;
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

// Whether a terminal shows the code point as a glyph of its own: not a control, a mark that
// joins the one before, a space of no width or a turn of the text's direction.
bool visible(uint32_t u) {
  return u >= 0x21 && u != 0x7F && !(u >= 0x80 && u <= 0xA0) && u != 0xAD && !(u >= 0x300 && u <= 0x36F) &&
         u != 0x61C && !(u >= 0x1AB0 && u <= 0x1AFF) && !(u >= 0x1DC0 && u <= 0x1DFF) && !(u >= 0x2000 && u <= 0x200F) &&
         !(u >= 0x2028 && u <= 0x202F) && !(u >= 0x205F && u <= 0x206F) && !(u >= 0x20D0 && u <= 0x20FF) &&
         !(u >= 0xD800 && u <= 0xF8FF) && !(u >= 0xFE00 && u <= 0xFE0F) && !(u >= 0xFE20 && u <= 0xFE2F) && u != 0xFEFF &&
         !(u >= 0xFFF0 && u <= 0xFFFF) && u < 0xE0000;
}

// Reads a listing a token at a time. The TI-82's state (inside a string, the second byte of a
// pair still to come) follows the bytes it writes, as the listing's writer follows the bytes
// it reads.
class reader {
public:
  reader(const calcmodel &m, std::string_view text, bool instring = false)
      : model(m), t(tables(m)), text(text), instring(instring) {}

  const calcmodel &model;
  const tokentables &t;
  std::string_view text;
  size_t pos = 0;
  bytes out;
  bool instring;      // TI-82: inside a string, where one-character tokens win
  bool pair = false;  // TI-82: the last byte began a two-byte token
  bool valueend = false; // a value ends here: a minus is the subtraction, not the negation
  std::string why;    // the failure
  size_t failat = 0;  // where it failed
  std::vector<std::pair<size_t, std::string>> warns; // where, and what
  bool warnings = true;                               // false: look for none (a listing's check)
  enum { WARNMAX = 100 };                             // warnings told, then that there are more

  // The whole listing. When every line begins with ":", each line's first ":" is skipped.
  bool all() {
    if (model.number == 85 && readescape(text, 0) == 0) return plain();
    bool marks = marked(text);
    while (pos < text.size()) {
      if (marks && (pos == 0 || text[pos - 1] == '\n')) {
        pos++;
        continue;
      }
      if (!step()) return false;
    }
    return true;
  }

  // The state after a TI-82 byte: a pair begun or ended, a string begun or ended, a value ended.
  void follow82(uint8_t b) {
    if (pair) {
      pair = false;
      valueend = true;
      return;
    }
    if (prefix82(b)) {
      pair = true;
      return;
    }
    valueend = valueafter82(b);
    if (b == 0x2A) instring = !instring;
    else if (b == 0x3F) instring = false;
  }

  // One token (on the TI-85: after the spaces before it; none at the end).
  bool step() { return model.number == 82 ? step82() : step85(); }

private:
  bool fail(size_t at, std::string w) {
    failat = at;
    why = std::move(w);
    return false;
  }

  // Why the character at i cannot start a token: it is not a character, a control, or no
  // token begins with it.
  bool badchar(size_t i, const char *what = nullptr) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c == 0) return fail(i, "a NUL character");
    if (c < 0x20 || c == 0x7F) return fail(i, "a control character");
    if (!utf8len(text, i)) return fail(i, "not UTF-8");
    if (c == '\\') return fail(i, "a backslash that begins no escape \\xHH");
    if (what) return fail(i, what);
    size_t n = utf8len(text, i);
    uint32_t u = codepoint(text, i, n);
    std::string q = "no token begins with this character: ";
    if (visible(u)) q += "\"" + std::string(text.substr(i, n)) + "\"";
    if (u >= 0x80) {
      char cp[16];
      snprintf(cp, sizeof cp, "%sU+%04X", visible(u) ? " (" : "", static_cast<unsigned>(u));
      q += cp;
      if (visible(u)) q += ")";
    }
    return fail(i, q + "; the closest token is \"" + closest(i, n) + "\"");
  }

  // The token closest to the text at i, whose first character (n bytes) no token begins with:
  // the token that character is often written for, the longest that the text spells but for
  // the case of its letters, the longest that the text spells but for its first character,
  // or the one whose first character is nearest.
  std::string closest(size_t i, size_t n) const {
    static const char *const alike[][2] = {
        {"“", "\""}, {"”", "\""}, {"„", "\""}, {"″", "\""}, {"«", "\""}, {"»", "\""}, {"‘", "'"}, {"’", "'"},
        {"′", "'"},   {"×", "*"},   {"·", "*"},   {"∙", "*"},   {"⋅", "*"},   {"÷", "/"},   {"∕", "/"},   {"–", "-"},
        {"—", "-"},   {"‐", "-"},   {"‑", "-"},   {"‒", "-"},   {"－", "-"},  {"﹣", "-"},  {"⇒", "→"},   {"⟶", "→"},
        {"➔", "→"},   {"➞", "→"},   {"⇨", "→"},   {"↦", "→"},   {"▷", "►"},   {"▹", "►"},   {"⊳", "►"},   {"▻", "►"},
        {"⯈", "►"},   {"⏵", "►"},   {"≦", "≤"},   {"⩽", "≤"},   {"≧", "≥"},   {"⩾", "≥"},   {"Θ", "θ"},   {"ϑ", "θ"},
        {"¯", "⁻"},   {"˗", "⁻"},   {"₋", "⁻"},   {"（", "("},  {"）", ")"},  {"＝", "="},  {"＋", "+"},  {"∛", "³√"},
    };
    std::string_view c = text.substr(i, n), rest = text.substr(i + n);
    for (const auto &a : alike)
      if (c == a[0]) { // the longest token with that character in its place
        std::string in = a[1] + std::string(rest.substr(0, 64));
        if (const spell *m = t.match.longest(in, 0); m && m->text.size() >= std::string_view(a[1]).size()) return m->text;
        if (model.number == 85 && a[1][0] == '"') return a[1];
      }
    const spell *best = nullptr;
    for (const auto &v : t.match.by)
      for (const spell &sp : v)
        if (sp.text[0] != ' ' && (!best || sp.text.size() > best->text.size()) &&
            folded(sp.text) == folded(text.substr(i, sp.text.size())))
          best = &sp;
    if (best) return best->text;
    size_t tail = 0;
    for (const auto &v : t.match.by)
      for (const spell &sp : v) {
        size_t first = utf8len(sp.text, 0);
        std::string_view after = std::string_view(sp.text).substr(first ? first : 1);
        if (after.size() >= 2 && starts(rest, 0, after) &&
            (after.size() > tail || (after.size() == tail && sp.text.size() > best->text.size())))
          best = &sp, tail = after.size();
      }
    if (best) return best->text;
    uint32_t u = codepoint(text, i, n), far = UINT32_MAX;
    for (const auto &v : t.match.by)
      for (const spell &sp : v) {
        size_t first = utf8len(sp.text, 0);
        if (!first || sp.text[0] == ' ') continue;
        uint32_t w = codepoint(sp.text, 0, first), d = w > u ? w - u : u - w;
        if (d < far || (d == far && sp.text.size() < best->text.size())) best = &sp, far = d;
      }
    return best ? best->text : std::string();
  }

  void warn(size_t at, std::string what) {
    if (warns.size() < WARNMAX) warns.emplace_back(at, std::move(what));
    else if (warns.size() == WARNMAX) warns.emplace_back(at, "more warnings follow; only the first are told");
  }

  // A word that is no token but looks like one: on the TI-85 a name that begins with a word
  // that takes what follows after a space ("DispA"); a word that is a token but for the case of
  // its letters ("disp"), or but for one letter ("Edn", "Dsp"), its first letter the same.
  void lookalike(size_t at, std::string_view w) {
    if (!warnings) return;
    std::string what = model.number == 85 ? "a name" : "letters";
    for (const std::string &c : t.commands)
      if (w.size() > c.size() && starts(w, 0, c))
        return warn(at, "\"" + std::string(w) + "\" is one name, not " + c + " followed by " +
                            std::string(w.substr(c.size())) + ": write \"" + c + " " + std::string(w.substr(c.size())) + "\"");
    std::string f = folded(w);
    for (const std::string &c : t.words)
      if (folded(c) == f)
        return warn(at, "\"" + std::string(w) + "\" is " + what + ", not the token " + c + " (only the case differs)");
    if (w.size() < 3) return;
    for (const std::string &c : t.words)
      if (c.size() >= 3 && small(c[0]) == f[0] && oneletter(f, folded(c)))
        return warn(at, "\"" + std::string(w) + "\" is " + what + ", not the token " + c + " (one letter differs)");
  }

  // The end of a line at pos: its length ("\n" or "\r\n"), or 0.
  size_t lineend() const {
    if (text[pos] == '\n') return 1;
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') return 2;
    return 0;
  }

  void put82(uint8_t b) {
    out.push_back(b);
    follow82(b);
  }

  bool step82() {
    if (size_t e = lineend()) {
      put82(0x3F);
      pos += e;
      return true;
    }
    if (int b = readescape(text, pos); b >= 0) {
      put82(static_cast<uint8_t>(b));
      pos += 4;
      return true;
    }
    char c = text[pos];
    const spell *m = t.match.longest(text, pos);
    // In a string a capital letter is its own token, as the keys type it; but one that a
    // small letter follows begins a word no letter tokens spell ("Then", "Pic1").
    bool word = m && m->text.size() > 1 && pos + 1 < text.size() && text[pos + 1] >= 'a' && text[pos + 1] <= 'z';
    if (instring && !word && (isdigit(c) || (c >= 'A' && c <= 'Z') || c == ' ')) {
      put82(c == ' ' ? 0x29 : static_cast<uint8_t>(c));
      pos++;
      return true;
    }
    if (instring && !word && starts(text, pos, "θ")) {
      put82(0x5B);
      pos += 2;
      return true;
    }
    if (!m) return badchar(pos);
    const tokrow &r = t.rows[m->value];
    if (r.code == t.minus && !instring && !valueend) { // a minus where a value begins
      put82(t.negation);
      pos += m->text.size();
      return true;
    }
    if (!instring && m->text.size() == 1 && isletter(c) && (pos == 0 || !isletter(text[pos - 1]))) {
      size_t end = pos;
      bool lower = false;
      for (; end < text.size() && isletter(text[end]); end++) lower |= text[end] >= 'a' && text[end] <= 'z';
      if (lower && end - pos > 1) lookalike(pos, text.substr(pos, end - pos)); // letters a token may be meant for
    }
    if (r.length == 2) put82(static_cast<uint8_t>(r.code >> 8));
    put82(static_cast<uint8_t>(r.code));
    pos += m->text.size();
    return true;
  }

  // TI-85 ----------------------------------------------------------------------------------

  bool plain() {
    out.push_back(0x00);
    pos = 4;
    while (pos < text.size()) {
      if (size_t e = lineend()) {
        out.push_back(0xD6);
        pos += e;
        continue;
      }
      size_t len = 0;
      int b = fontbyte(text, pos, &len);
      if (b < 0) return badchar(pos, "no character of the TI-85 font");
      out.push_back(static_cast<uint8_t>(b));
      pos += len;
    }
    return true;
  }

  static bool isword(std::string_view t, size_t i, size_t *len) {
    if (isletter(t[i]) || isdigit(t[i])) return *len = 1, true;
    if (starts(t, i, "θ")) return *len = 2, true;
    return false;
  }

  // The end of the word (a letter, then letters and digits) or number that starts at pos.
  size_t wordend(size_t i) const {
    for (size_t len = 0; i < text.size() && isword(text, i, &len);) i += len;
    return i;
  }

  // A number's character at i: its font byte and length, or -1. after: the byte before it.
  int numberchar(size_t i, int after, size_t *len) const {
    char c = text[i];
    if (isdigit(c) || c == '.') return *len = 1, c;
    if (starts(text, i, "|E")) return *len = 2, 0x1B;
    if ((c == '~' || c == '-') && after == 0x1B) return *len = 1, 0x1A;
    static const char *const glyphs[] = {"ᴇ", "ᵇ", "ᵒ", "ᵈ", "ʰ", "Ａ", "Ｂ", "Ｃ", "Ｄ", "Ｅ", "Ｆ", "⁻", "−"};
    static const uint8_t values[] = {0x1B, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x1A, 0x1A};
    for (size_t k = 0; k < sizeof values; k++)
      if (starts(text, i, glyphs[k]) && (values[k] != 0x1A || after == 0x1B)) {
        *len = std::string_view(glyphs[k]).size();
        return values[k];
      }
    return -1;
  }

  // The font bytes of a label or string, up to (not over) a stop: the line's end, and ':' or
  // '"' as the caller says.
  // *kept: the bytes up to the last that is not a space written as a space.
  bool fontrun(char stop, bytes &b, size_t *kept = nullptr) {
    while (pos < text.size() && !lineend() && text[pos] != stop) {
      size_t len = 0;
      int c = fontbyte(text, pos, &len);
      if (c < 0) return badchar(pos, "no character of the TI-85 font");
      b.push_back(static_cast<uint8_t>(c));
      if (kept && text[pos] != ' ') *kept = b.size();
      pos += len;
    }
    return true;
  }

  // A word that is no token: a name, by the name tokens' rules.
  bool name(size_t end) {
    bytes b;
    for (size_t i = pos, len = 0; i < end; i += len) b.push_back(static_cast<uint8_t>(fontbyte(text, i, &len)));
    if (b.size() > 8) return fail(pos, "a name longer than 8 characters");
    lookalike(pos, text.substr(pos, end - pos));
    if (equationname(b)) {
      out.push_back(0x3B);
      out.push_back(static_cast<uint8_t>(b.size()));
    } else {
      out.push_back(static_cast<uint8_t>(0x32 + b.size()));
    }
    out.insert(out.end(), b.begin(), b.end());
    pos = end;
    return true;
  }

  // y1-y99, xt1-xt99, yt1-yt99, r1-r99: the equation names stored with 3B.
  static bool equationname(const bytes &b) {
    std::string s(b.begin(), b.end());
    size_t k = 0;
    for (const char *p : {"xt", "yt", "y", "r"})
      if (s.rfind(p, 0) == 0) {
        k = std::string_view(p).size();
        break;
      }
    if (!k || s.size() - k < 1 || s.size() - k > 2 || s[k] == '0') return false;
    for (size_t i = k; i < s.size(); i++)
      if (!isdigit(s[i])) return false;
    return true;
  }

  bool token(const spell &m) {
    pos += m.text.size();
    if (m.value >= NAMEROW) {
      const namerow &r = names85[m.value - NAMEROW];
      const bytes &b = t.names[m.value - NAMEROW];
      out.push_back(r.token);
      out.push_back(static_cast<uint8_t>(b.size()));
      out.insert(out.end(), b.begin(), b.end());
      return true;
    }
    const tokrow &r = t.rows[m.value];
    if (r.length == 2) out.push_back(static_cast<uint8_t>(r.code >> 8));
    out.push_back(static_cast<uint8_t>(r.code));
    if (r.code == 0xE0 || r.code == 0xE1) { // Lbl, Goto: the label to the statement's end
      if (r.code == 0xE1) out.insert(out.end(), {0, 0}); // the cache the calculator fills
      while (pos < text.size() && text[pos] == ' ') pos++;
      bytes label;
      size_t kept = 0;
      if (!fontrun(':', label, &kept)) return false;
      label.resize(kept); // the spaces before the statement's end are not the label's
      out.insert(out.end(), label.begin(), label.end());
      out.push_back(0);
    }
    return true;
  }

  // A token, and whether a value ends with it; after an escape a minus is the subtraction.
  bool step85() {
    size_t before = out.size();
    bool escaped = false;
    if (!token85(&escaped)) return false;
    if (out.size() > before) valueend = escaped || valueafter85(out[before]);
    return true;
  }

  bool token85(bool *escaped) {
    while (pos < text.size() && text[pos] == ' ') pos++;
    if (pos >= text.size()) return true;
    if (size_t e = lineend()) {
      out.push_back(0x6F);
      pos += e;
      return true;
    }
    if (int b = readescape(text, pos); b >= 0) {
      out.push_back(static_cast<uint8_t>(b));
      pos += 4;
      *escaped = true;
      return true;
    }
    if (text[pos] == '"') {
      pos++;
      out.push_back(0x2D);
      bytes b;
      if (!fontrun('"', b)) return false;
      if (pos < text.size() && text[pos] == '"') pos++;
      out.insert(out.end(), b.begin(), b.end());
      out.push_back(0);
      return true;
    }
    const spell *m = t.match.longest(text, pos);
    size_t len = 0;
    if (isletter(text[pos]) || starts(text, pos, "θ")) {
      size_t end = wordend(pos);
      if (m && pos + m->text.size() >= end) return token(*m);
      return name(end);
    }
    if (numberchar(pos, -1, &len) >= 0) {
      bytes b;
      size_t i = pos;
      for (int c = -1; i < text.size() && (c = numberchar(i, c, &len)) >= 0; i += len) b.push_back(static_cast<uint8_t>(c));
      if (m && pos + m->text.size() >= i) return token(*m); // 10^
      out.push_back(0x44);
      out.insert(out.end(), b.begin(), b.end());
      out.push_back(0);
      pos = i;
      return true;
    }
    if (m && m->value < NAMEROW && t.rows[m->value].code == t.minus && !valueend) { // where a value begins
      out.push_back(t.negation);
      pos += m->text.size();
      return true;
    }
    if (m) return token(*m);
    return badchar(pos);
  }
};

} // namespace

tokenized tokenize(const calcmodel &m, std::string_view text) {
  tokenized r;
  if (starts(text, 0, "\xEF\xBB\xBF")) text.remove_prefix(3); // the byte-order mark some editors write
  reader rd(m, text);
  r.ok = rd.all();
  // the places of the warnings and of the failure, in one walk through the text
  size_t at = 0, line = 1, column = 1;
  auto place = [&](size_t to) {
    for (; at < to; at++)
      if (text[at] == '\n') line++, column = 1;
      else if ((static_cast<uint8_t>(text[at]) & 0xC0) != 0x80) column++;
  };
  for (auto &[off, what] : rd.warns) {
    if (!r.ok && off > rd.failat) break;
    place(off);
    r.warnings.push_back({line, column, std::move(what)});
  }
  if (r.ok) {
    r.bytes = std::move(rd.out);
    return r;
  }
  place(rd.failat);
  r.line = line;
  r.column = column;
  r.why = rd.why;
  return r;
}

// ---- listings ---------------------------------------------------------------------------------

namespace {

// A token of the listing: its text, the bytes it stands for, and what the writer may change.
struct piece {
  enum kind : uint8_t { TOKEN, FIXED, GOTO } what = TOKEN; // FIXED: a line break or escapes
  bool spaced = false;   // the text ends with the token's own space
  bool instring = false; // TI-82: the token stands inside a string
  size_t from = 0, to = 0;
  std::string text;
};

class writer {
public:
  writer(const calcmodel &m, const uint8_t *p, size_t n, spelling s) : model(m), t(tables(m)), p(p), n(n), s(s) {}

  std::string listing() {
    if (model.number == 85 && n > 0 && p[0] == 0) return plain();
    if (model.number == 82) pieces82();
    else pieces85();
    return place();
  }

private:
  const calcmodel &model;
  const tokentables &t;
  const uint8_t *p;
  size_t n;
  spelling s;
  std::vector<piece> ps;

  void add(piece::kind k, size_t from, size_t to, std::string text, bool spaced = false, bool instring = false) {
    ps.push_back({k, spaced, instring, from, to, std::move(text)});
  }
  void fixed(size_t from, size_t to) {
    std::string o;
    escapes(o, p + from, to - from);
    add(piece::FIXED, from, to, std::move(o));
  }
  void row(const tokrow &r, size_t i, bool instring = false) {
    add(piece::TOKEN, i, i + r.length, rowtext(r, s), r.space != tokspace::NONE, instring);
  }

  std::string plain() {
    std::string o = "\\x00";
    for (size_t i = 1; i < n; i++) {
      if (p[i] == 0xD6) o += '\n';
      else fontchar(o, p[i], s);
    }
    return o;
  }

  void pieces82() {
    bool instring = false;
    for (size_t i = 0; i < n;) {
      uint8_t b = p[i];
      if (b == 0x3F) {
        add(piece::FIXED, i, i + 1, "\n");
        instring = false;
        i++;
      } else if (prefix82(b)) {
        const tokrow *r = i + 1 < n ? t.find(b << 8 | p[i + 1]) : nullptr;
        if (r) row(*r, i, instring);
        else fixed(i, std::min(i + 2, n));
        i += 2;
      } else if (const tokrow *r = t.find(b)) {
        row(*r, i, instring);
        if (b == 0x2A) instring = !instring;
        i++;
      } else {
        fixed(i, i + 1);
        i++;
      }
    }
  }

  // A counted name's text: a row of names85 in its spelling (θ is theta in ASCII), else its
  // font text.
  std::string countedname(size_t from, size_t to) const {
    for (size_t k = 0; k < nnames85; k++) {
      const namerow &r = names85[k];
      const bytes &b = t.names[k];
      if (r.token == p[from] && b.size() == to - from - 2 && std::equal(b.begin(), b.end(), p + from + 2))
        return s == spelling::UNICODE ? r.unicode : r.ascii;
    }
    return fonttext(p + from + 2, to - from - 2, s);
  }

  // Where the 00 that ends a payload from i is, or n.
  size_t zero(size_t i) const {
    while (i < n && p[i]) i++;
    return i;
  }

  static bool numberbyte(uint8_t b) { return (b >= '0' && b <= '9') || b == '.' || (b >= 0x01 && b <= 0x04) || (b >= 0x0A && b <= 0x0F) || b == 0x1A || b == 0x1B; }

  // A label's text: spaces at its ends and ':' as escapes, since the reader drops the one and
  // stops at the other.
  std::string label(size_t from, size_t to) const {
    std::string o;
    size_t lead = from, trail = to;
    while (lead < to && p[lead] == ' ') lead++;
    while (trail > lead && p[trail - 1] == ' ') trail--;
    for (size_t i = from; i < to; i++) {
      if (i < lead || i >= trail || p[i] == ':') escape(o, p[i]);
      else fontchar(o, p[i], s);
    }
    return o;
  }

  void pieces85() {
    for (size_t i = 0; i < n;) {
      uint8_t b = p[i];
      size_t end = 0;
      if (b == 0x6F) {
        add(piece::FIXED, i, i + 1, "\n");
        i++;
        continue;
      }
      if (b == 0x2D) { // "text", the 00 its closing quote
        if ((end = zero(i + 1)) >= n) return fixed(i, n);
        std::string o = "\"";
        for (size_t k = i + 1; k < end; k++) {
          if (p[k] == '"') escape(o, p[k]);
          else fontchar(o, p[k], s);
        }
        add(piece::TOKEN, i, end + 1, o + "\"");
      } else if (b == 0x44) { // a number in characters
        if ((end = zero(i + 1)) >= n) return fixed(i, n);
        std::string o;
        bool ok = end > i + 1;
        for (size_t k = i + 1; k < end && ok; k++) {
          ok = numberbyte(p[k]);
          if (p[k] == 0x1B) o += s == spelling::UNICODE ? "ᴇ" : "|E";
          else if (p[k] == 0x1A) o += s == spelling::UNICODE ? "⁻" : "~";
          else if (p[k] >= 0x20 || s == spelling::UNICODE) fontchar(o, p[k], s);
          else ok = false; // hex digits and suffixes have no ASCII spelling
        }
        if (ok) add(piece::TOKEN, i, end + 1, o);
        else fixed(i, end + 1);
      } else if (b >= 0x33 && b <= 0x3A) { // a name of 1-8 bytes
        end = i + 1 + (b - 0x32);
        if (end > n) return fixed(i, n);
        add(piece::TOKEN, i, end, fonttext(p + i + 1, end - i - 1, s));
        end--;
      } else if (b == 0x32 || b == 0x3B || b == 0x3C) { // a counted name
        if (i + 1 >= n || (end = i + 2 + p[i + 1]) > n) return fixed(i, n);
        add(piece::TOKEN, i, end, countedname(i, end));
        end--;
      } else if (b == 0x3D) { // a system variable
        const tokrow *r = i + 1 < n ? t.find(0x3D00 | p[i + 1]) : nullptr;
        if (r) row(*r, i);
        else fixed(i, std::min(i + 2, n));
        end = i + 1;
      } else if (b == 0x3E) { // a unit conversion: its layout rests on one source
        size_t to = i + 1 < n ? i + 2 + p[i + 1] : n;
        to = to < n ? to + 1 + p[to] : n;
        if (to > n) return fixed(i, n);
        fixed(i, to);
        end = to - 1;
      } else if (b == 0xE0 || b == 0xE1) { // Lbl text 00, Goto c1 c2 text 00
        size_t from = i + (b == 0xE1 ? 3 : 1);
        if (from > n || (end = zero(from)) >= n) return fixed(i, n);
        const tokrow &r = *t.find(b);
        std::string lab = label(from, end);
        add(b == 0xE1 ? piece::GOTO : piece::TOKEN, i, end + 1, rowtext(r, s) + lab, lab.empty());
      } else if (const tokrow *r = t.find(b)) {
        row(*r, i);
        end = i;
      } else {
        fixed(i, i + 1);
        end = i;
      }
      i = end + 1;
    }
  }

  // The bytes a piece must read back as (a Goto's cache as the reader writes it).
  bytes want(const piece &pc) const {
    bytes b(p + pc.from, p + pc.to);
    if (pc.what == piece::GOTO) b[1] = b[2] = 0;
    return b;
  }

  // Whether text, then what follows piece k, reads back as piece k's bytes, using all of text
  // (on the TI-85, spaces at its end aside).
  bool readsback(size_t k, const std::string &text) const {
    enum { LOOK = 64 }; // more than the longest token: enough to decide the token at the start
    std::string w = text;
    for (size_t j = k + 1; j < ps.size() && w.size() < text.size() + LOOK; j++)
      w.append(ps[j].text, 0, text.size() + LOOK - w.size());
    reader rd(model, w, ps[k].instring);
    rd.valueend = valueend(k);
    rd.warnings = false;
    if (!rd.step() || rd.out != want(ps[k])) return false;
    if (model.number == 82) return rd.pos == text.size();
    if (rd.pos > text.size()) return false;
    for (size_t i = rd.pos; i < text.size(); i++)
      if (text[i] != ' ') return false;
    return true;
  }

  // Whether the reader, come to piece k, has read a value's end (a minus then subtracts): as
  // it follows the bytes on the TI-82; on the TI-85 as the token before says, or true after
  // escapes.
  bool valueend(size_t k) const {
    if (k == 0) return false;
    const piece &pc = ps[k - 1];
    if (model.number == 82) return pc.to - pc.from == 2 || valueafter82(p[pc.from]);
    if (pc.text == "\n") return false;
    return pc.text.rfind("\\x", 0) == 0 || valueafter85(p[pc.from]);
  }

  // A label runs to the statement's end: a Lbl or Goto must be the last of its statement.
  bool labelends(size_t k) const {
    if (model.number != 85 || (p[ps[k].from] != 0xE0 && p[ps[k].from] != 0xE1)) return true;
    return k + 1 == ps.size() || p[ps[k + 1].from] == 0x6E || p[ps[k + 1].from] == 0x6F;
  }

  // Whether the listing reads back as the bytes (the Goto caches as the reader writes them).
  bool exact(const std::string &o) const {
    bytes b(p, p + n);
    for (const piece &pc : ps)
      if (pc.what == piece::GOTO && pc.text.rfind("\\x", 0) != 0) b[pc.from + 1] = b[pc.from + 2] = 0;
    reader rd(model, o);
    rd.warnings = false;
    return rd.all() && rd.out == b;
  }

  std::string place() {
    std::string o;
    for (size_t k = 0; k < ps.size(); k++) {
      piece &pc = ps[k];
      if (pc.what != piece::FIXED && (pc.text.empty() || !labelends(k))) {
        pc.text.clear();
        escapes(pc.text, p + pc.from, pc.to - pc.from);
      } else if (pc.what != piece::FIXED) {
        bool lineend = k + 1 == ps.size() || ps[k + 1].text == "\n";
        std::string bare = pc.text;
        if (pc.spaced && lineend && !bare.empty() && bare.back() == ' ') bare.pop_back();
        if (bare != pc.text && readsback(k, bare)) pc.text = bare;
        else if (readsback(k, pc.text)) {
        } else if (model.number == 85 && pc.text.back() != ' ' && readsback(k, pc.text + " ")) {
          pc.text += ' ';
        } else {
          pc.text.clear();
          escapes(pc.text, p + pc.from, pc.to - pc.from);
        }
      }
      o += pc.text;
    }
    if (marked(o)) { // every line begins with ':': the first as escapes, or all would be marks
      for (piece &pc : ps)
        if (!pc.text.empty()) {
          pc.text.clear();
          escapes(pc.text, p + pc.from, pc.to - pc.from);
          break;
        }
      o.clear();
      for (const piece &pc : ps) o += pc.text;
    }
    if (exact(o)) return o;
    // A token that read back alone but not beside the ones placed after it: every token as
    // escapes then, the line breaks kept.
    o.clear();
    for (const piece &pc : ps)
      if (pc.text == "\n") o += pc.text;
      else escapes(o, p + pc.from, pc.to - pc.from);
    return o;
  }
};

} // namespace

std::string detokenize(const calcmodel &m, const uint8_t *p, size_t n, spelling s) {
  return writer(m, p, n, s).listing();
}
