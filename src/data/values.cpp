// What each model's type bytes hold, as a table of kinds, and the view of a variable, a
// screen and a backup built from it. Every count and length word is checked against the
// bytes that are there: what they cannot hold is a problem, and bytes left over are escapes.
#include <algorithm>
#include <cstdio>
#include <map>

#include "data/values.h"

namespace {

// How a kind's data is read.
enum class layout : uint8_t {
  REAL,          // one real number
  COMPLEX,       // two reals: the real part, then the imaginary part
  LIST,          // word n, then n reals
  COMPLEXLIST,   // word n, then n complex numbers
  VECTOR,        // byte 01, byte n, then n reals
  COMPLEXVECTOR, // byte 01, byte n, then n complex numbers
  MATRIX,        // byte columns, byte rows, then the reals row by row
  COMPLEXMATRIX, // the same with complex numbers
  STRING,        // word n, then n bytes of the TI-85 font
  EQUATION,      // word n, then n token bytes
  PROGRAM,       // word n, then n token bytes (TI-85: or 00 and plain text)
  PICTURE,       // word n, then the bitmap of all rows but the screen's last
  SCREEN,        // the screen's bitmap, no length word
  SETTINGS,      // window settings, zoom memory, table setup, graph databases (settings.cpp)
  BACKUP,        // a backup's header: viewbackup reads it
  UNKNOWN,       // no rule: a hex dump
};

struct kindrow {
  int model;
  uint8_t type;
  layout how;
  const char *kind;
  const char *name = nullptr; // the name it is shown by, where its header's name means nothing
};
// The type bytes of both models. 85: 0B, 13, 15, 16 and 1C are unknown or disputed, 1E is
// only ever asked for: they have no row, and read as "unknown type".
constexpr kindrow kinds[] = {
    {85, 0x00, layout::REAL, "real number"},
    {85, 0x01, layout::COMPLEX, "complex number"},
    {85, 0x02, layout::VECTOR, "real vector"},
    {85, 0x03, layout::COMPLEXVECTOR, "complex vector"},
    {85, 0x04, layout::LIST, "real list"},
    {85, 0x05, layout::COMPLEXLIST, "complex list"},
    {85, 0x06, layout::MATRIX, "real matrix"},
    {85, 0x07, layout::COMPLEXMATRIX, "complex matrix"},
    {85, 0x08, layout::REAL, "real constant"},
    {85, 0x09, layout::COMPLEX, "complex constant"},
    {85, 0x0A, layout::EQUATION, "equation"},
    {85, 0x0C, layout::STRING, "string"},
    {85, 0x0D, layout::SETTINGS, "function GDB"},
    {85, 0x0E, layout::SETTINGS, "polar GDB"},
    {85, 0x0F, layout::SETTINGS, "parametric GDB"},
    {85, 0x10, layout::SETTINGS, "differential-equation GDB"},
    {85, 0x11, layout::PICTURE, "picture"},
    {85, 0x12, layout::PROGRAM, "program"},
    {85, 0x14, layout::SCREEN, "screen image"}, // pushed by PrtScrn (1 source)
    {85, 0x17, layout::SETTINGS, "Func window settings"},
    {85, 0x18, layout::SETTINGS, "Pol window settings"},
    {85, 0x19, layout::SETTINGS, "Param window settings"},
    {85, 0x1A, layout::SETTINGS, "DifEq window settings"},
    {85, 0x1B, layout::SETTINGS, "saved window"}, // ZRCL / ZSTO
    {85, 0x1D, layout::BACKUP, "backup"},
    {82, 0x00, layout::REAL, "real number"},
    {82, 0x01, layout::LIST, "list"},
    {82, 0x02, layout::MATRIX, "matrix"},
    {82, 0x03, layout::EQUATION, "equation"},
    {82, 0x05, layout::PROGRAM, "program"},
    {82, 0x06, layout::PROGRAM, "program"}, // edit-locked
    {82, 0x07, layout::PICTURE, "picture"},
    {82, 0x08, layout::SETTINGS, "GDB"},
    // The TI-82's settings are known by their type byte alone (1 source).
    {82, 0x0B, layout::SETTINGS, "window settings", "Window"},
    {82, 0x0C, layout::SETTINGS, "saved window", "RclWindow"}, // the zoom memory
    {82, 0x0D, layout::SETTINGS, "table setup", "TblSet"},
    {82, 0x0E, layout::SCREEN, "screen image"}, // pushed by PrintScreen (1 source)
    {82, 0x0F, layout::BACKUP, "backup"},
};
constexpr kindrow unknownkind{0, 0, layout::UNKNOWN, "unknown type"};

const kindrow &kindof(const calcmodel &m, uint8_t type) {
  for (const kindrow &k : kinds)
    if (k.model == m.number && k.type == type) return k;
  return unknownkind;
}

enum : uint8_t {
  TYPE_SELECTED = 0x20, // an equation selected for graphing (in a backup's table)
  TYPE_MASK = 0x1F,
  LOCKED82 = 0x06,      // the TI-82's edit-locked program
  STOP82 = 0xD9,        // a TI-82 machine-code program begins D9 00 30, then its title
  MCODE85 = 0xFD,       // a TI-85 machine-code string begins 00 FD, a length and the title
};

// The first bytes of the TI-82's two-byte names: matrices, lists, equations, pictures, GDBs.
constexpr uint8_t nameprefixes82[] = {0x5C, 0x5D, 0x5E, 0x60, 0x61};

// TI-82 name bytes without their padding: a zero byte ends the name, but not as the second
// byte of a two-byte name (L₁ is 5D 00).
std::vector<uint8_t> unpadded82(const uint8_t *p, size_t n) {
  size_t i = 0;
  while (i < n && p[i]) i += std::find(std::begin(nameprefixes82), std::end(nameprefixes82), p[i]) != std::end(nameprefixes82) ? 2 : 1;
  return std::vector<uint8_t>(p, p + std::min(i, n));
}

unsigned lengthat(const uint8_t *p) { return static_cast<unsigned>(p[0] | p[1] << 8); }

std::string count(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The bytes a leading length word announces, as far as they are there; what the word gets
// wrong is a problem, and the bytes after them are in rest.
struct span {
  const uint8_t *p = nullptr;
  size_t n = 0;
};
struct counted {
  span body, rest;
  bool fits = false; // the word says exactly the bytes that follow it
};
counted lengthword(const uint8_t *p, size_t n, std::string &problem) {
  counted c;
  if (n < 2) {
    addproblem(problem, "no length word");
    c.rest = {p, n};
    return c;
  }
  size_t len = lengthat(p), there = n - 2;
  c.body = {p + 2, std::min(len, there)};
  c.rest = {p + 2 + c.body.n, there - c.body.n};
  if (len > there) addproblem(problem, "the length word says " + count(len, "byte", "bytes") + ", " +
                                           std::to_string(there) + " follow");
  if (c.rest.n) addproblem(problem, count(c.rest.n, "byte", "bytes") + " after its end");
  c.fits = len == there;
  return c;
}

// Elements of a list, vector or matrix: how many the count says and how many fit.
struct elements {
  size_t each = 0, said = 0, fit = 0;
};
elements fitting(size_t each, size_t said, size_t there, std::string &problem) {
  elements e{each, said, std::min(said, there / each)};
  if (e.fit < said)
    addproblem(problem, "the count says " + count(said, "element", "elements") + ", the data holds " +
                            std::to_string(e.fit));
  else if (there > said * each)
    addproblem(problem, count(there - said * each, "byte", "bytes") + " after the last element");
  return e;
}

// What the elements of a list, vector or matrix are.
enum class element : uint8_t { REAL, COMPLEX };
std::string elementtext(const calcmodel &m, const uint8_t *p, element e, spelling s) {
  return e == element::COMPLEX ? complextext(m, p, s) : numbertext(m, p, s);
}

// {1,2,3}; [1,2,3]; [[1,2][3,4]].
void viewlist(const calcmodel &m, varview &v, const uint8_t *p, size_t n, layout how, spelling s) {
  const element el = how == layout::COMPLEXLIST || how == layout::COMPLEXVECTOR || how == layout::COMPLEXMATRIX
                         ? element::COMPLEX
                         : element::REAL;
  const size_t each = m.realbytes() * (el == element::COMPLEX ? 2 : 1);
  if (n < 2) {
    addproblem(v.problem, how == layout::LIST || how == layout::COMPLEXLIST ? "no count" : "no size bytes");
    v.text = escapetext(p, n);
    return;
  }
  size_t columns = 0, rows = 1, said = 0;
  const char *open = "[", *close = "]";
  if (how == layout::LIST || how == layout::COMPLEXLIST) {
    said = lengthat(p), open = "{", close = "}";
  } else if (how == layout::VECTOR || how == layout::COMPLEXVECTOR) {
    if (p[0] != 1) addproblem(v.problem, "a vector's first byte is " + std::to_string(p[0]) + ", not 1");
    said = p[1];
  } else {
    columns = p[0], rows = p[1], said = columns * rows; // columns first, as documented for both
  }
  elements e = fitting(each, said, n - 2, v.problem);
  size_t shown = e.fit;
  std::string t;
  if (columns) {
    shown = e.fit / columns * columns; // whole rows only
    t = "[";
    for (size_t i = 0; i < shown; i++) {
      t += i % columns == 0 ? "[" : ",";
      t += elementtext(m, p + 2 + i * each, el, s);
      if (i % columns == columns - 1) t += "]";
    }
    t += "]";
  } else {
    t = open;
    for (size_t i = 0; i < shown; i++) {
      if (i) t += ",";
      t += elementtext(m, p + 2 + i * each, el, s);
    }
    t += close;
  }
  size_t used = 2 + shown * each;
  v.text = t + escapetext(p + used, n - used);
}

// A machine-code program or string: its title, then its bytes as a hex dump.
void viewmachinecode(varview &v, const std::string &title, span body) {
  v.notes.push_back("machine code");
  v.form = textform::PREVIEW;
  v.text = "title: " + title + "\n" + hexdump(body.p, body.n);
}

// A TI-82 machine-code title: ASCII up to a zero byte; anything else as escapes.
std::string asciititle(const uint8_t *p, size_t n) {
  std::string t;
  for (size_t i = 0; i < n && p[i]; i++)
    t += p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\' ? std::string(1, static_cast<char>(p[i])) : escapetext(p + i, 1);
  return t;
}

void viewtext(const calcmodel &m, varview &v, const uint8_t *p, size_t n, layout how, uint8_t type, spelling s) {
  counted c = lengthword(p, n, v.problem);
  const span b = c.body;
  if (how == layout::STRING) {
    if (b.n >= 3 && b.p[0] == 0 && b.p[1] == MCODE85) {
      size_t tl = std::min<size_t>(b.p[2], b.n - 3);
      viewmachinecode(v, fonttext(b.p + 3, tl, s), b);
    } else {
      v.text = fonttext(b.p, b.n, s);
    }
  } else {
    if (m.number == 82 && type == LOCKED82) v.notes.push_back("edit-locked");
    if (how == layout::PROGRAM && m.number == 82 && b.n >= 3 && b.p[0] == STOP82 && b.p[1] == 0 && b.p[2] == 0x30) {
      viewmachinecode(v, asciititle(b.p + 3, b.n - 3), b);
      v.text += escapetext(c.rest.p, c.rest.n);
      return;
    }
    if (how == layout::PROGRAM && m.number == 85 && b.n >= 1 && b.p[0] == 0) {
      v.notes.push_back("plain text");
      // A plain-text program that begins 00 00 is locked on a later model; on the TI-85
      // the lock is not confirmed.
      if (b.n >= 2 && b.p[1] == 0) v.notes.push_back("edit-locked?");
    }
    v.text = detokenize(m, b.p, b.n, s);
    // Only bytes exactly as the length word says make a listing that reads back into them.
    v.form = c.fits ? textform::LISTING : textform::VALUE;
  }
  v.text += escapetext(c.rest.p, c.rest.n);
}

// A bitmap of width pixels and at most maxrows rows: the whole rows the bytes hold; the
// bytes of a row cut short follow the preview as escapes.
void viewbitmap(varview &v, const uint8_t *p, size_t n, unsigned width, unsigned rowbytes, unsigned maxrows,
                spelling s) {
  unsigned rows = static_cast<unsigned>(std::min<size_t>(n / rowbytes, maxrows));
  v.width = width, v.height = rows;
  v.bits.assign(p, p + static_cast<size_t>(rows) * rowbytes);
  v.form = textform::PREVIEW;
  v.text = std::to_string(width) + "x" + std::to_string(rows) + " pixels";
  if (rows) v.text += "\n" + blocktext(v.bits.data(), width, rows, s);
  size_t used = static_cast<size_t>(rows) * rowbytes;
  if (used < n) v.text += "\n" + escapetext(p + used, n - used);
}

void viewpicture(const calcmodel &m, varview &v, const uint8_t *p, size_t n, spelling s) {
  const unsigned rows = m.height - 1; // a picture leaves out the screen's last row
  const size_t want = static_cast<size_t>(rows) * m.rowbytes;
  if (n < 2) {
    addproblem(v.problem, "a picture holds " + std::to_string(want) + " bytes, this has no length word");
    v.form = textform::PREVIEW;
    v.text = escapetext(p, n);
    return;
  }
  if (n - 2 != want) addproblem(v.problem, "a picture holds " + std::to_string(want) + " bytes, this has " + std::to_string(n - 2));
  else if (lengthat(p) != want) addproblem(v.problem, "the length word says " + count(lengthat(p), "byte", "bytes"));
  // The rows are read from the bytes that are there, whatever the length word says.
  viewbitmap(v, p + 2, n - 2, m.width, m.rowbytes, rows, s);
}

void viewscreenbits(const calcmodel &m, varview &v, const uint8_t *p, size_t n, spelling s) {
  if (n != m.screenbytes())
    addproblem(v.problem, "a screen is " + std::to_string(m.screenbytes()) + " bytes, this has " + std::to_string(n));
  viewbitmap(v, p, n, m.width, m.rowbytes, m.height, s);
}

void viewnumber(const calcmodel &m, varview &v, const uint8_t *p, size_t n, layout how, spelling s) {
  const size_t need = m.realbytes() * (how == layout::COMPLEX ? 2 : 1);
  if (n < need) {
    addproblem(v.problem, "a number needs " + std::to_string(need) + " bytes, the data holds " + std::to_string(n));
    v.text = escapetext(p, n);
    return;
  }
  v.text = elementtext(m, p, how == layout::COMPLEX ? element::COMPLEX : element::REAL, s);
  if (n > need) {
    addproblem(v.problem, count(n - need, "byte", "bytes") + " after the number");
    v.text += escapetext(p + need, n - need);
  }
}

// Fills in the kind, notes, text and form of v from the data.
void viewdata(const calcmodel &m, varview &v, const uint8_t *p, size_t n, spelling s) {
  const kindrow &k = kindof(m, v.type);
  v.kind = k.kind;
  switch (k.how) {
  case layout::REAL:
  case layout::COMPLEX: viewnumber(m, v, p, n, k.how, s); break;
  case layout::LIST:
  case layout::COMPLEXLIST:
  case layout::VECTOR:
  case layout::COMPLEXVECTOR:
  case layout::MATRIX:
  case layout::COMPLEXMATRIX: viewlist(m, v, p, n, k.how, s); break;
  case layout::STRING:
  case layout::EQUATION:
  case layout::PROGRAM: viewtext(m, v, p, n, k.how, v.type, s); break;
  case layout::PICTURE: viewpicture(m, v, p, n, s); break;
  case layout::SCREEN: viewscreenbits(m, v, p, n, s); break;
  case layout::SETTINGS:
    if (viewsettings(m, v, p, n, s)) break;
    [[fallthrough]];
  case layout::BACKUP:
  case layout::UNKNOWN:
    v.form = textform::PREVIEW;
    v.text = hexdump(p, n);
    break;
  }
}

// The length of a variable's data inside a backup's user memory, from its own layout (p, n:
// the bytes from its start to the end of user memory); 0 when the layout does not say.
size_t datalength(const calcmodel &m, uint8_t type, const uint8_t *p, size_t n) {
  const kindrow &k = kindof(m, type);
  const size_t real = m.realbytes();
  auto need2 = [&](size_t len) { return n < 2 ? 2 : len; };
  switch (k.how) {
  case layout::REAL: return real;
  case layout::COMPLEX: return 2 * real;
  case layout::LIST: return need2(n < 2 ? 0 : 2 + lengthat(p) * real);
  case layout::COMPLEXLIST: return need2(n < 2 ? 0 : 2 + lengthat(p) * 2 * real);
  case layout::VECTOR: return need2(n < 2 ? 0 : 2 + p[1] * real);
  case layout::COMPLEXVECTOR: return need2(n < 2 ? 0 : 2 + p[1] * 2 * real);
  case layout::MATRIX: return need2(n < 2 ? 0 : 2 + static_cast<size_t>(p[0]) * p[1] * real);
  case layout::COMPLEXMATRIX: return need2(n < 2 ? 0 : 2 + static_cast<size_t>(p[0]) * p[1] * 2 * real);
  case layout::STRING:
  case layout::EQUATION:
  case layout::PROGRAM:
  case layout::PICTURE:
  case layout::SETTINGS: return need2(n < 2 ? 0 : 2 + lengthat(p));
  case layout::SCREEN: return m.screenbytes();
  case layout::BACKUP:
  case layout::UNKNOWN: break;
  }
  return 0;
}

std::string hex4(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "%04Xh", v & 0xFFFF);
  return b;
}

} // namespace

std::string blocktext(const uint8_t *bits, unsigned width, unsigned height, spelling s) {
  // A cell of 2x2 pixels, indexed by its dark pixels: upper left 1, upper right 2, lower left
  // 4, lower right 8.
  static const char *const unicode[16] = {" ", "▘", "▝", "▀", "▖", "▌", "▞", "▛",
                                          "▗", "▚", "▐", "▜", "▄", "▙", "▟", "█"};
  // In ASCII a character whose ink lies where the pixels are: a single pixel ` ' , . by its
  // corner, a half " _ [ ], a diagonal \ /, three pixels F 7 L J (the corner left out is
  // the one the letter leaves open), and # for all four.
  static const char *const ascii[16] = {" ", "`", "'", "\"", ",", "[", "/", "F",
                                        ".", "\\", "]", "7", "_", "L", "J", "#"};
  const char *const *glyph = s == spelling::ASCII ? ascii : unicode;
  const size_t rowbytes = (width + 7) / 8;
  auto dark = [&](unsigned y, unsigned x) {
    return y < height && x < width && (bits[y * rowbytes + x / 8] >> (7 - x % 8) & 1);
  };
  std::string t;
  for (unsigned y = 0; y < height; y += 2) {
    if (y) t += '\n';
    for (unsigned x = 0; x < width; x += 2)
      t += glyph[dark(y, x) | dark(y, x + 1) << 1 | dark(y + 1, x) << 2 | dark(y + 1, x + 1) << 3];
  }
  return t;
}

varview viewvariable(const calcmodel &m, const std::vector<uint8_t> &hdr, const std::vector<uint8_t> &data,
                     spelling s) {
  varview v;
  v.size = data.size();
  if (hdr.size() < 3) {
    addproblem(v.problem, "the header is cut short");
    v.kind = "unknown type";
    v.form = textform::PREVIEW;
    v.text = hexdump(data.data(), data.size());
    return v;
  }
  v.type = hdr[2];
  if (v.type == m.backuptype) {
    // A backup's header holds part sizes and an address, not a name: viewbackup reads it.
    viewdata(m, v, data.data(), data.size(), s);
    return v;
  }
  if ((v.type & ~TYPE_MASK) == TYPE_SELECTED) {
    // Seen only in a backup's table; in a header it is read the same way.
    v.type &= TYPE_MASK;
    v.notes.push_back("selected");
  }
  if (m.names == NAME_COUNTED) {
    if (hdr.size() < 4) {
      addproblem(v.problem, "the header has no name length");
    } else {
      // The name length decides: a padded header's fill after the name is ignored.
      size_t n = std::min<size_t>(hdr[3], hdr.size() - 4);
      if (n < hdr[3]) addproblem(v.problem, "the header's name is cut short");
      v.rawname.assign(hdr.begin() + 4, hdr.begin() + 4 + static_cast<long>(n));
    }
  } else {
    size_t end = std::min<size_t>(hdr.size(), 3 + 8);
    if (hdr.size() < 3 + 8) addproblem(v.problem, "the header's name is cut short");
    v.rawname = unpadded82(hdr.data() + 3, end - 3);
  }
  const char *fixed = kindof(m, v.type).name;
  v.name = fixed ? fixed : nametext(m, v.rawname.data(), v.rawname.size(), s);
  size_t said = lengthat(hdr.data());
  if (said != data.size())
    addproblem(v.problem, "the header says " + count(said, "byte", "bytes") + ", the data holds " +
                              std::to_string(data.size()));
  viewdata(m, v, data.data(), data.size(), s);
  return v;
}

varview viewscreen(const calcmodel &m, const uint8_t *p, size_t n, spelling s) {
  varview v;
  v.kind = "screen";
  v.size = n;
  viewscreenbits(m, v, p, n, s);
  return v;
}

backupview viewbackup(const calcmodel &m, const grouprec &r, spelling s) {
  backupview b;
  // The header: part 1's size, the type, part 2's and part 3's sizes, part 2's address.
  uint8_t h[9] = {};
  if (r.hdr.size() < 9) b.problems.push_back("the backup's header is cut short");
  std::copy_n(r.hdr.begin(), std::min<size_t>(r.hdr.size(), 9), h);
  if (r.hdr.size() >= 3 && h[2] != m.backuptype) b.problems.push_back("the header's type is " + escapetext(h + 2, 1) + ", not a backup's");
  const unsigned said[3] = {lengthat(h), lengthat(h + 3), lengthat(h + 5)};
  const unsigned base = lengthat(h + 7);
  static const std::vector<uint8_t> none;
  const std::vector<uint8_t> *part[3];
  for (size_t i = 0; i < 3; i++) {
    part[i] = i < r.parts.size() ? &r.parts[i] : &none;
    if (i >= r.parts.size()) b.problems.push_back("part " + std::to_string(i + 1) + " is missing");
    else if (said[i] != part[i]->size())
      b.problems.push_back("the header says part " + std::to_string(i + 1) + " holds " + count(said[i], "byte", "bytes") +
                           ", it holds " + std::to_string(part[i]->size()));
  }
  if (r.parts.size() > 3) b.problems.push_back(count(r.parts.size() - 3, "part", "parts") + " more than three");
  b.summary = "part 1 (system area) " + count(part[0]->size(), "byte", "bytes") + ", part 2 (user memory) " +
              count(part[1]->size(), "byte", "bytes") + " from " + hex4(base) + ", part 3 (variable table) " +
              count(part[2]->size(), "byte", "bytes");

  // The variable table, read from its last byte towards its first.
  struct entry {
    uint8_t type;
    unsigned addr;
    std::vector<uint8_t> name;
  };
  std::vector<entry> entries;
  const std::vector<uint8_t> &t = *part[2];
  size_t pos = t.size();
  auto take = [&](uint8_t &x) {
    if (pos == 0) return false;
    x = t[--pos];
    return true;
  };
  while (pos > 0) {
    entry e;
    uint8_t lo = 0, hi = 0, n = 0;
    const std::string which = "entry " + std::to_string(entries.size() + 1);
    bool whole = take(e.type) && take(lo) && take(hi);
    e.addr = static_cast<unsigned>(lo | hi << 8);
    const uint8_t type = e.type & TYPE_MASK;
    // 85: a name length and the name; 82: the same for programs, else 3 bytes of the name.
    bool counted = m.names == NAME_COUNTED || type == m.progtype || type == LOCKED82;
    if (whole && counted) {
      whole = take(n);
      if (whole && (n == 0 || n > 8)) {
        b.problems.push_back("the table's " + which + " has a name length of " + std::to_string(n));
        break;
      }
    } else {
      n = 3;
    }
    for (uint8_t i = 0; whole && i < n; i++) {
      uint8_t c = 0;
      whole = take(c);
      e.name.push_back(c);
    }
    if (!whole) {
      b.problems.push_back("the table is cut short in its " + which);
      break;
    }
    if (m.names == NAME_PADDED) e.name = unpadded82(e.name.data(), e.name.size());
    entries.push_back(std::move(e));
  }

  const std::vector<uint8_t> &mem = *part[1];
  std::vector<size_t> starts; // where the variables begin, for those of no known length
  for (const entry &e : entries)
    if (e.addr >= base && e.addr - base < mem.size()) starts.push_back(e.addr - base);
  std::sort(starts.begin(), starts.end());

  // Where the variables shown so far lie: no byte of user memory is shown twice, so that a
  // table of many entries naming the same bytes cannot make the views outgrow the backup.
  std::map<size_t, std::pair<size_t, std::string>> shown; // start: end, name
  for (const entry &e : entries) {
    const uint8_t type = e.type & TYPE_MASK;
    const std::string name = nametext(m, e.name.data(), e.name.size(), s);
    if (e.addr < base || e.addr - base >= mem.size()) {
      b.problems.push_back(name + ": its address " + hex4(e.addr) + " is outside user memory");
      continue;
    }
    const size_t off = e.addr - base, there = mem.size() - off;
    size_t len = datalength(m, type, mem.data() + off, there);
    if (len == 0) { // no layout says: up to the next variable
      auto next = std::upper_bound(starts.begin(), starts.end(), off);
      len = next == starts.end() ? there : *next - off;
    }
    if (len > there) {
      b.problems.push_back(name + ": its data runs past the end of user memory");
      len = there;
    }
    auto after = shown.lower_bound(off + len);
    if (after != shown.begin() && std::prev(after)->second.first > off) {
      b.problems.push_back(name + ": its data overlaps that of " + std::prev(after)->second.second);
      continue;
    }
    shown[off] = {off + len, name};
    std::vector<uint8_t> hdr = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), type};
    if (m.names == NAME_COUNTED) hdr.push_back(static_cast<uint8_t>(e.name.size()));
    hdr.insert(hdr.end(), e.name.begin(), e.name.end());
    if (m.names == NAME_PADDED) hdr.resize(3 + 8, 0);
    std::vector<uint8_t> data(mem.begin() + static_cast<long>(off), mem.begin() + static_cast<long>(off + len));
    varview v = viewvariable(m, hdr, data, s);
    v.rawname = e.name;
    if (e.type & TYPE_SELECTED) v.notes.push_back("selected");
    b.vars.push_back(std::move(v));
  }
  return b;
}
