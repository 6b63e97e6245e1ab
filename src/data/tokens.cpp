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

void escape(std::string &o, uint8_t b) {
  static const char hex[] = "0123456789ABCDEF";
  o += "\\x";
  o += hex[b >> 4];
  o += hex[b & 15];
}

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

struct tokentables {
  const tokrow *rows;
  size_t nrows;
  std::array<int, 65536> row; // the row of a code, or -1
  matcher match;              // both spellings of every row (and on the TI-85, of names85)
  std::vector<bytes> names;   // TI-85: the font bytes of each row of names85
  explicit tokentables(const calcmodel &m) {
    rows = m.number == 82 ? tokens82 : tokens85;
    nrows = m.number == 82 ? ntokens82 : ntokens85;
    row.fill(-1);
    for (size_t i = 0; i < nrows; i++) {
      row[rows[i].code] = static_cast<int>(i);
      addspelling(match, rows[i].unicode, rows[i].space, static_cast<unsigned>(i), m);
      addspelling(match, rows[i].ascii, rows[i].space, static_cast<unsigned>(i), m);
    }
    if (m.number == 85)
      for (size_t i = 0; i < nnames85; i++) {
        textfont(names85[i].unicode, names.emplace_back());
        match.add(names85[i].unicode, NAMEROW + static_cast<unsigned>(i));
        match.add(names85[i].ascii, NAMEROW + static_cast<unsigned>(i));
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
    } else {
      escape(o, b);
    }
  }
  return o;
}

bool programname(const calcmodel &m, std::string_view name, std::vector<uint8_t> &out) {
  bytes b;
  if (m.number == 82) {
    for (size_t i = 0; i < name.size();) {
      if (starts(name, i, "θ")) b.push_back(0x5B), i += 2;
      else if (starts(name, i, "theta")) b.push_back(0x5B), i += 5;
      else if ((name[i] >= 'A' && name[i] <= 'Z') || isdigit(name[i])) b.push_back(static_cast<uint8_t>(name[i++]));
      else return false;
    }
    if (b.empty() || b.size() > 8 || isdigit(static_cast<char>(b[0]))) return false;
  } else {
    if (name.find('\\') != std::string_view::npos || !textfont(name, b)) return false; // no escapes in a name
    if (b.empty() || b.size() > 8 || !isfontletter(b[0])) return false;
    for (uint8_t c : b)
      if (!isfontletter(c) && !(c >= '0' && c <= '9')) return false;
  }
  out = std::move(b);
  return true;
}

// ---- the tokenizer ----------------------------------------------------------------------------

namespace {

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
  std::string why;    // the failure
  size_t failat = 0;  // where it failed

  // The whole listing.
  bool all() {
    if (model.number == 85 && readescape(text, 0) == 0) return plain();
    while (pos < text.size())
      if (!step()) return false;
    return true;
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
  bool badchar(size_t i, const char *what = "no token begins with this character") {
    auto c = static_cast<uint8_t>(text[i]);
    if (c == 0) return fail(i, "a NUL character");
    if (c < 0x20 || c == 0x7F) return fail(i, "a control character");
    if (!utf8len(text, i)) return fail(i, "not UTF-8");
    if (c == '\\') return fail(i, "a backslash that begins no escape \\xHH");
    return fail(i, what);
  }

  // The end of a line at pos: its length ("\n" or "\r\n"), or 0.
  size_t lineend() const {
    if (text[pos] == '\n') return 1;
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') return 2;
    return 0;
  }

  void put82(uint8_t b) {
    out.push_back(b);
    if (pair) pair = false;
    else if (prefix82(b)) pair = true;
    else if (b == 0x2A) instring = !instring;
    else if (b == 0x3F) instring = false;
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
    static const char *const glyphs[] = {"ᴇ", "ᵇ", "ᵒ", "ᵈ", "ʰ", "Ａ", "Ｂ", "Ｃ", "Ｄ", "Ｅ", "Ｆ", "⁻"};
    static const uint8_t values[] = {0x1B, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x1A};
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

  bool step85() {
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
    if (m) return token(*m);
    return badchar(pos);
  }
};

} // namespace

tokenized tokenize(const calcmodel &m, std::string_view text) {
  tokenized r;
  if (starts(text, 0, "\xEF\xBB\xBF")) text.remove_prefix(3); // the byte-order mark some editors write
  reader rd(m, text);
  if (rd.all()) {
    r.ok = true;
    r.bytes = std::move(rd.out);
    return r;
  }
  size_t linestart = 0;
  r.line = 1;
  for (size_t i = 0; i < rd.failat; i++)
    if (text[i] == '\n') r.line++, linestart = i + 1;
  r.column = 1;
  for (size_t i = linestart; i < rd.failat; i++)
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) r.column++;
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
    if (!rd.step() || rd.out != want(ps[k])) return false;
    if (model.number == 82) return rd.pos == text.size();
    if (rd.pos > text.size()) return false;
    for (size_t i = rd.pos; i < text.size(); i++)
      if (text[i] != ' ') return false;
    return true;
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
