// Settings and graph databases as named fields: each model's window, zoom memory and table
// setup layouts, and its graph databases' mode, format bits, window values and equations.
// Each field is named by the token the calculator's programs use for it; bytes whose role is
// unknown are shown as escapes. A graph database whose bytes do not fit its layout (the one
// source it rests on) is a hex dump.
#include <span>

#include "data/views.h"

namespace {

enum class item : uint8_t {
  REAL,    // a real number named by its token
  LABEL,   // a real number with a name of its own (no token names it)
  UNKNOWN, // bytes of unknown role, shown as escapes on a line of their own
  AXIS,    // a TI-85 differential-equation axis byte, named by label
};
struct field {
  item what;
  uint8_t tok[2]; // the token that names it
  const char *label;
  uint8_t bytes;  // UNKNOWN: how many
};
constexpr field real(uint8_t a, uint8_t b) { return {item::REAL, {a, b}, nullptr, 0}; }
constexpr field unknown(uint8_t n) { return {item::UNKNOWN, {}, nullptr, n}; }

// TI-82 window variables (63 xx) and TI-85 system variables (3D xx).
constexpr field window82[] = {
    unknown(1),                                                      // always 00 (seen)
    real(0x63, 0x0A), real(0x63, 0x0B), real(0x63, 0x02),            // Xmin Xmax Xscl
    real(0x63, 0x0C), real(0x63, 0x0D), real(0x63, 0x03),            // Ymin Ymax Yscl
    real(0x63, 0x10), real(0x63, 0x11), real(0x63, 0x23),            // θmin θmax θstep
    real(0x63, 0x0E), real(0x63, 0x0F), real(0x63, 0x22),            // Tmin Tmax Tstep
    real(0x63, 0x1B), real(0x63, 0x1D), real(0x63, 0x04),            // nMin nMax UnStart
    real(0x63, 0x05), real(0x63, 0x1F),                              // VnStart nStart
};
// The zoom memory holds the same 17 values, which the calculator names Z...
constexpr field zoom82[] = {
    real(0x63, 0x12), real(0x63, 0x13), real(0x63, 0x00),            // ZXmin ZXmax ZXscl
    real(0x63, 0x14), real(0x63, 0x15), real(0x63, 0x01),            // ZYmin ZYmax ZYscl
    real(0x63, 0x16), real(0x63, 0x17), real(0x63, 0x25),            // Zθmin Zθmax Zθstep
    real(0x63, 0x18), real(0x63, 0x19), real(0x63, 0x24),            // ZTmin ZTmax ZTstep
    real(0x63, 0x1C), real(0x63, 0x1E), real(0x63, 0x08),            // ZnMin ZnMax ZUnStart
    real(0x63, 0x09), real(0x63, 0x20),                              // ZVnStart ZnStart
};
constexpr field table82[] = {real(0x63, 0x1A), real(0x63, 0x21)}; // TblMin ΔTbl

#define XY85 real(0x3D, 0x04), real(0x3D, 0x05), real(0x3D, 0x02), real(0x3D, 0x06), real(0x3D, 0x07), real(0x3D, 0x03)
constexpr field func85[] = {unknown(1), XY85, unknown(20)}; // seen holding -1ᴇ99 and 1ᴇ99
constexpr field pol85[] = {unknown(1), real(0x3D, 0x0F), real(0x3D, 0x10), real(0x3D, 0x0B), XY85};
constexpr field param85[] = {unknown(1), real(0x3D, 0x08), real(0x3D, 0x09), real(0x3D, 0x0A), XY85};
constexpr field difeq85[] = {
    unknown(1), real(0x3D, 0x20), real(0x3D, 0x0E), real(0x3D, 0x08), real(0x3D, 0x09), real(0x3D, 0x0A), XY85,
    {item::AXIS, {}, "xAxis", 1}, {item::AXIS, {}, "yAxis", 1}, // 1 source
};
constexpr field zrcl85[] = {
    real(0x3D, 0x16), real(0x3D, 0x17), real(0x3D, 0x0D), real(0x3D, 0x15), real(0x3D, 0x18), // zθMin zθMax zθStep ztPlot ztMin
    real(0x3D, 0x19), real(0x3D, 0x0C), real(0x3D, 0x11), real(0x3D, 0x12), real(0x3D, 0x00), // ztMax ztStep zxMin zxMax zxScl
    real(0x3D, 0x13), real(0x3D, 0x14), real(0x3D, 0x01),                                     // zyMin zyMax zyScl
};

struct settingsrow {
  int model;
  uint8_t type;
  uint16_t length; // the length word the layout has
  std::span<const field> fields;
};
constexpr settingsrow settingslayouts[] = {
    {82, 0x0B, 0x009A, window82}, {82, 0x0C, 0x0099, zoom82},  {82, 0x0D, 0x0012, table82},
    {85, 0x17, 0x0051, func85},   {85, 0x18, 0x005B, pol85},   {85, 0x19, 0x005B, param85},
    {85, 0x1A, 0x0071, difeq85},  {85, 0x1B, 0x0082, zrcl85},
};

// ---- graph databases ---------------------------------------------------------------------

// The format bits and the token that says each state: [0] set, [1] clear.
struct formatbit {
  uint8_t bit;
  uint8_t tok82[2][2];
  uint8_t tok85[2];
};
constexpr formatbit formatbits[] = {
    {0x01, {{0x7E, 0x07}, {0x7E, 0x06}}, {0x79, 0x78}}, // Dot / Connected; DrawDot / DrawLine
    {0x02, {{0x7E, 0x01}, {0x7E, 0x00}}, {0x73, 0x72}}, // Simul / Sequential; SimulG / SeqG
    {0x04, {{0x7E, 0x0A}, {0x7E, 0x0B}}, {0x7C, 0x7D}}, // GridOn / GridOff
    {0x08, {{0x7E, 0x02}, {0x7E, 0x03}}, {0x74, 0x75}}, // PolarGC / RectGC
    {0x10, {{0x7E, 0x05}, {0x7E, 0x04}}, {0x77, 0x76}}, // CoordOff / CoordOn
    {0x20, {{0x7E, 0x09}, {0x7E, 0x08}}, {0x7B, 0x7A}}, // AxesOff / AxesOn
    {0x40, {{0x7E, 0x0C}, {0x7E, 0x0D}}, {0x7E, 0x7F}}, // LabelOn / LabelOff
};
enum : uint8_t { FORMAT_ZERO = 0x80 }; // always 0

constexpr field xy82[] = {real(0x63, 0x0A), real(0x63, 0x0B), real(0x63, 0x02),
                          real(0x63, 0x0C), real(0x63, 0x0D), real(0x63, 0x03)};
constexpr field polar82[] = {real(0x63, 0x10), real(0x63, 0x11), real(0x63, 0x23)};
constexpr field param82[] = {real(0x63, 0x0E), real(0x63, 0x0F), real(0x63, 0x22)};
constexpr field seq82[] = {real(0x63, 0x1B), real(0x63, 0x1D), real(0x63, 0x04), real(0x63, 0x05), real(0x63, 0x1F)};

// TI-82: the mode byte, its mode token, the window values after the common six, and the
// equations' names (5E xx), in their fixed order.
struct gdbmode82 {
  uint8_t mode;
  uint8_t token;
  std::span<const field> reals;
  uint8_t firsteq, equations;
  bool sequence;
};
constexpr gdbmode82 gdbmodes82[] = {
    {0x10, 0x76, {}, 0x10, 10, false},     // Func: Y₁…Y₉, Y₀
    {0x20, 0x78, polar82, 0x40, 6, false}, // Polar: r₁…r₆
    {0x40, 0x77, param82, 0x20, 12, false}, // Param: X₁ᴛ, Y₁ᴛ … X₆ᴛ, Y₆ᴛ
    {0x80, 0x79, seq82, 0x80, 2, true},    // Seq: Uₙ, Vₙ
};
enum : uint8_t { EQ82_SELECTED = 0x23, EQ82_OFF = 0x03 };
constexpr uint8_t seqmode82[2][2] = {{0x7E, 0x0F}, {0x7E, 0x0E}}; // Time, Web

// TI-85: the type, the window values of its mode, the equations' name and their shape.
enum class eqshape : uint8_t { ONE, XY, DIFEQ };
constexpr field xres85[] = {XY85, {item::LABEL, {}, "xRes", 0}}; // doubtful: the TI-85 has no xRes
constexpr field gpol85[] = {real(0x3D, 0x0F), real(0x3D, 0x10), real(0x3D, 0x0B), XY85};
constexpr field gparam85[] = {real(0x3D, 0x08), real(0x3D, 0x09), real(0x3D, 0x0A), XY85};
constexpr field gdifeq85[] = {
    real(0x3D, 0x20), real(0x3D, 0x0E), real(0x3D, 0x08), real(0x3D, 0x09), real(0x3D, 0x0A), XY85,
    {item::AXIS, {}, "xAxis", 1}, {item::AXIS, {}, "yAxis", 1},
    unknown(33), // data bytes 115-147, which the source leaves unexplained
};
struct gdbmode85 {
  uint8_t type;
  std::span<const field> fields;
  const char *eqname; // the equations' names, before their number
  eqshape shape;
};
constexpr gdbmode85 gdbmodes85[] = {
    {0x0D, xres85, "y", eqshape::ONE},
    {0x0E, gpol85, "r", eqshape::ONE},
    {0x0F, gparam85, "xt", eqshape::XY},
    {0x10, gdifeq85, "Q'", eqshape::DIFEQ},
};
enum : uint8_t { EQ85_SELECTED = 0x80, EQ85_MAXCOUNT = 99 };

#undef XY85

// After the name of an equation selected for graphing.
constexpr const char *SELECTED = " (selected)";

// What the TI-85's axis bytes name (1 source): 00 t, 10 Q, 11-19 Q1-Q9, 20 Q', 21-29 Q'1-Q'9.
std::string axistext(uint8_t b) {
  if (b == 0x00) return "t";
  const char *q = b >> 4 == 1 ? "Q" : b >> 4 == 2 ? "Q'" : nullptr;
  if (!q || (b & 15) > 9) return escapetext(&b, 1);
  return (b & 15) ? q + std::to_string(b & 15) : q;
}

// A cursor over the bytes of a settings variable or a GDB: every read is checked.
struct cursor {
  const calcmodel &m;
  const uint8_t *p;
  size_t n, at = 0;
  spelling s;
  bool fits = true; // false once a read wanted more than is there
  std::string text;

  size_t left() const { return n - at; }
  bool want(size_t k) {
    if (k > left()) fits = false;
    return fits;
  }
  void line(const std::string &l) {
    if (!text.empty()) text += '\n';
    text += l;
  }
  std::string token(const uint8_t *t, size_t k) const { return detokenize(m, t, k, s); }
  bool byte(uint8_t &b) {
    if (!want(1)) return false;
    b = p[at++];
    return true;
  }
  bool word(unsigned &w) {
    if (!want(2)) return false;
    w = static_cast<unsigned>(p[at] | p[at + 1] << 8);
    at += 2;
    return true;
  }
  // One field, as a line: name=value, or the unknown bytes as escapes.
  bool read(const field &f) {
    switch (f.what) {
    case item::REAL:
    case item::LABEL: {
      if (!want(m.realbytes())) return false;
      std::string name = f.what == item::REAL ? token(f.tok, 2) : f.label;
      line(name + "=" + numbertext(m, p + at, s));
      at += m.realbytes();
      return true;
    }
    case item::UNKNOWN:
      if (!want(f.bytes)) return false;
      line(escapetext(p + at, f.bytes));
      at += f.bytes;
      return true;
    case item::AXIS: {
      uint8_t b = 0;
      if (!byte(b)) return false;
      line(std::string(f.label) + "=" + axistext(b));
      return true;
    }
    }
    return false;
  }
  bool read(std::span<const field> fs) {
    for (const field &f : fs)
      if (!read(f)) return false;
    return true;
  }
  // An equation: word n, then n token bytes, as its listing after its label.
  bool equation(const std::string &label) {
    unsigned len = 0;
    if (!word(len) || !want(len)) return false;
    line(label + "=" + token(p + at, len));
    at += len;
    return true;
  }
};

void settingsfields(const settingsrow &row, cursor &c, varview &v) {
  unsigned len = 0;
  if (!c.word(len)) {
    addproblem(v.problem, "no length word");
  } else if (len != row.length || len != c.left()) {
    addproblem(v.problem, "the length word says " + std::to_string(len) + " bytes, the layout has " +
                              std::to_string(row.length) + ", " + std::to_string(c.left()) + " follow");
  }
  for (const field &f : row.fields)
    if (!c.read(f)) {
      addproblem(v.problem, "the data ends inside its fields");
      break;
    }
  if (c.at < c.n) {
    if (c.fits) addproblem(v.problem, std::to_string(c.n - c.at) + (c.n - c.at == 1 ? " byte" : " bytes") + " after the last field");
    c.line(escapetext(c.p + c.at, c.n - c.at));
  }
}

std::string formattext(cursor &c, uint8_t format) {
  std::string t;
  for (const formatbit &f : formatbits) {
    const bool set = format & f.bit;
    if (!t.empty()) t += ' ';
    t += c.m.number == 82 ? c.token(f.tok82[set ? 0 : 1], 2) : c.token(&f.tok85[set ? 0 : 1], 1);
  }
  return t;
}

// The fields of a GDB; false where the bytes do not fit the layout (v.problem says how).
bool gdb82(cursor &c, varview &v) {
  uint8_t mode = 0, format = 0, seq = 0;
  if (!c.byte(mode) || !c.byte(format) || !c.byte(seq)) return false;
  const gdbmode82 *g = nullptr;
  for (const gdbmode82 &x : gdbmodes82)
    if (x.mode == mode) g = &x;
  if (!g) return addproblem(v.problem, "no graph mode has the byte " + escapetext(&mode, 1)), false;
  if (format & FORMAT_ZERO) return addproblem(v.problem, "format bit 7 is set"), false;
  c.line("mode=" + c.token(&g->token, 1));
  c.line("format=" + formattext(c, format));
  if (g->sequence) {
    if (seq > 1) return addproblem(v.problem, "no sequence mode has the byte " + escapetext(&seq, 1)), false;
    c.line("sequence=" + c.token(seqmode82[seq], 2));
  } else if (seq) {
    return addproblem(v.problem, "the sequence byte is set outside sequence mode"), false;
  }
  if (!c.read(xy82) || !c.read(g->reals)) return false;
  for (uint8_t i = 0; i < g->equations; i++) {
    uint8_t flag = 0;
    if (!c.byte(flag)) return false;
    if (flag != EQ82_SELECTED && flag != EQ82_OFF)
      return addproblem(v.problem, "an equation's flag is " + escapetext(&flag, 1)), false;
    const uint8_t name[2] = {0x5E, static_cast<uint8_t>(g->firsteq + i)};
    if (!c.equation(nametext(c.m, name, 2, c.s) + (flag == EQ82_SELECTED ? SELECTED : ""))) return false;
  }
  return true;
}

bool gdb85(cursor &c, varview &v, const gdbmode85 &g) {
  uint8_t format = 0, n = 0;
  if (!c.byte(format)) return false;
  // The type says the graph mode; the one byte before the values is taken for the format bits.
  if (format & FORMAT_ZERO) return addproblem(v.problem, "format bit 7 is set"), false;
  c.line("format=" + formattext(c, format));
  if (!c.read(g.fields) || !c.byte(n)) return false;
  if (n > EQ85_MAXCOUNT) return addproblem(v.problem, "it counts " + std::to_string(n) + " equations"), false;
  for (uint8_t i = 0; i < n; i++) {
    uint8_t num = 0;
    if (!c.byte(num)) return false;
    const char *selected = num & EQ85_SELECTED ? SELECTED : "";
    const std::string k = std::to_string(num & ~EQ85_SELECTED);
    if (!c.equation(g.eqname + k + selected)) return false;
    if (g.shape == eqshape::XY && !c.equation("yt" + k + selected)) return false;
    if (g.shape == eqshape::DIFEQ) {
      uint8_t b = 0;
      if (!c.byte(b) || !c.want(c.m.realbytes())) return false;
      c.line(escapetext(&b, 1));
      c.line("QI" + k + "=" + numbertext(c.m, c.p + c.at, c.s));
      c.at += c.m.realbytes();
    }
  }
  return true;
}

bool viewgdb(const calcmodel &m, varview &v, const uint8_t *p, size_t n, spelling s) {
  const gdbmode85 *g85 = nullptr;
  if (m.number == 85) {
    for (const gdbmode85 &g : gdbmodes85)
      if (g.type == v.type) g85 = &g;
    if (!g85) return false;
  } else if (v.type != 0x08) {
    return false;
  }
  cursor c{m, p, n, 0, s, true, {}};
  unsigned len = 0;
  bool ok = c.word(len);
  if (ok && len != c.left()) {
    addproblem(v.problem, "the length word says " + std::to_string(len) + " bytes, " + std::to_string(c.left()) + " follow");
    ok = false;
  }
  if (ok) ok = m.number == 82 ? gdb82(c, v) : gdb85(c, v, *g85);
  if (ok && c.at != c.n) ok = (addproblem(v.problem, std::to_string(c.n - c.at) + (c.n - c.at == 1 ? " byte" : " bytes") + " after the last equation"), false);
  if (!ok) {
    if (!c.fits) addproblem(v.problem, "the bytes end inside the GDB's layout");
    v.form = textform::PREVIEW;
    v.text = hexdump(p, n);
    return true;
  }
  v.text = c.text;
  return true;
}

} // namespace

bool viewsettings(const calcmodel &m, varview &v, const uint8_t *p, size_t n, spelling s) {
  for (const settingsrow &row : settingslayouts)
    if (row.model == m.number && row.type == v.type) {
      cursor c{m, p, n, 0, s, true, {}};
      settingsfields(row, c, v);
      v.text = c.text;
      v.form = textform::VALUE;
      return true;
    }
  return viewgdb(m, v, p, n, s);
}
