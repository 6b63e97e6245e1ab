// The calculator's memory: its variables in the calculators' own data layouts, the demo set
// it starts with, its screen, and the group files that can fill it instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vcalc/vcalc.h"
#include "data/groupfile.h"

namespace {

// Type bytes of the demo set.
enum : uint8_t { T85_REAL = 0x00, T85_LIST = 0x04, T85_STRING = 0x0C, T85_PICT = 0x11, T85_PROG = 0x12 };
enum : uint8_t { T82_REAL = 0x00, T82_LIST = 0x01, T82_YVAR = 0x03, T82_PROG = 0x05, T82_PICT = 0x07 };

void put16(std::vector<uint8_t> &v, unsigned n) {
  v.push_back(static_cast<uint8_t>(n));
  v.push_back(static_cast<uint8_t>(n >> 8));
}

// A real number: a sign byte, the exponent (in the model's field, biased as the model has it)
// and 14 digits of mantissa, two a byte.
std::vector<uint8_t> real(double x, const calcmodel &model) {
  bool neg = x < 0;
  x = std::fabs(x);
  int e = 0;
  unsigned long long m = 0;
  if (x != 0) {
    e = static_cast<int>(std::floor(std::log10(x)));
    m = std::llround(x / std::pow(10.0, e) * 1e13);
    if (m >= 100000000000000ULL) m /= 10, e++;
  }
  std::vector<uint8_t> v{static_cast<uint8_t>(neg ? 0x80 : 0x00)};
  if (model.expbytes == 2) put16(v, model.expbias + static_cast<unsigned>(e));
  else v.push_back(static_cast<uint8_t>(model.expbias + static_cast<unsigned>(e)));
  uint8_t digits[14];
  for (int i = 13; i >= 0; i--, m /= 10) digits[i] = static_cast<uint8_t>(m % 10);
  for (int i = 0; i < 14; i += 2) v.push_back(static_cast<uint8_t>(digits[i] << 4 | digits[i + 1]));
  return v;
}

std::vector<uint8_t> list(std::initializer_list<double> xs, const calcmodel &model) {
  std::vector<uint8_t> v;
  put16(v, static_cast<unsigned>(xs.size()));
  for (double x : xs) {
    std::vector<uint8_t> r = real(x, model);
    v.insert(v.end(), r.begin(), r.end());
  }
  return v;
}

// Text, programs, equations and pictures: a 2-byte length, then the bytes.
std::vector<uint8_t> counted(const std::vector<uint8_t> &body) {
  std::vector<uint8_t> v;
  put16(v, static_cast<unsigned>(body.size()));
  v.insert(v.end(), body.begin(), body.end());
  return v;
}
std::vector<uint8_t> counted(const char *s) { return counted(std::vector<uint8_t>(s, s + strlen(s))); }

std::vector<uint8_t> bytes(const char *s) { return std::vector<uint8_t>(s, s + strlen(s)); }

// ---- pictures ----

// A 5x7 font for the few characters the demo pictures write; rows top down, bit 4 leftmost.
struct glyph { char c; uint8_t rows[7]; };
const glyph font[] = {
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
};

struct canvas {
  std::vector<uint8_t> &bits;
  int w, h;
  void set(int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    bits[static_cast<size_t>(y * (w / 8) + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  void text(int x, int y, const char *s, int scale) {
    for (; *s; s++, x += 6 * scale)
      for (const glyph &g : font)
        if (g.c == *s)
          for (int r = 0; r < 7; r++)
            for (int c = 0; c < 5; c++)
              if (g.rows[r] & (0x10 >> c))
                for (int dy = 0; dy < scale; dy++)
                  for (int dx = 0; dx < scale; dx++) set(x + c * scale + dx, y + r * scale + dy);
  }
};

} // namespace

// A recognisable picture: the label in large letters, and either a sine curve over a pair of
// axes with ticks (a graph screen) or a circle with its diameters.
void drawdemo(std::vector<uint8_t> &bits, int width, int height, const char *label, bool graph) {
  bits.assign(static_cast<size_t>(width / 8 * height), 0);
  canvas cv{bits, width, height};
  cv.text(3, 3, label, 2);
  if (graph) {
    int ax = height * 5 / 8, ay = width / 2;
    for (int x = 0; x < width; x++) cv.set(x, ax);
    for (int y = 20; y < height; y++) cv.set(ay, y);
    for (int x = ay % 8; x < width; x += 8) cv.set(x, ax - 1), cv.set(x, ax + 1);
    int prev = -1;
    for (int x = 0; x < width; x++) {
      int y = ax - static_cast<int>(std::lround(std::sin((x - ay) * 2 * M_PI / (width / 2.0)) * (height - ax - 3)));
      if (prev < 0) prev = y;
      for (int yy = std::min(prev, y); yy <= std::max(prev, y); yy++) cv.set(x, yy);
      prev = y;
    }
  } else {
    int cx = width * 2 / 3, cy = height / 2, r = height / 2 - 4;
    for (int a = 0; a < 720; a++) {
      double t = a * M_PI / 360;
      cv.set(cx + static_cast<int>(std::lround(r * std::cos(t))), cy + static_cast<int>(std::lround(r * std::sin(t))));
    }
    for (int d = -r; d <= r; d++) cv.set(cx + d, cy), cv.set(cx, cy + d);
  }
}

// ---- variables --------------------------------------------------------------------------

vvar vcalc::makevar(uint8_t type, const std::vector<uint8_t> &nm, std::vector<uint8_t> data) const {
  vvar v;
  v.hdr = varheader(facts, static_cast<uint16_t>(data.size()), type, nm);
  v.data = std::move(data);
  return v;
}

std::vector<uint8_t> vcalc::name(const vvar &v) const { return headername(facts, v.hdr); }

const vvar *vcalc::find(const std::vector<uint8_t> &nm) const {
  for (const vvar &v : vars)
    if (name(v) == nm) return &v;
  return nullptr;
}

long vcalc::cost(const vvar &v) const { return facts.room(v.data.size(), name(v).size()); }

long vcalc::freemem() const {
  long used = 0;
  for (const vvar &v : vars) used += cost(v);
  return memory - used;
}

// Whether what is being received fits in memory. A variable takes the room of its data
// (n bytes) and its table entry, less that of the variable of the same name it replaces. A
// backup replaces the whole memory: its variables' data (n bytes) and their table (m bytes)
// take the room that variables have after a reset.
bool vcalc::fits(size_t n, size_t m) const {
  if (rxisbackup) return long(n + m) <= memory;
  const vvar *old = nullptr;
  for (const vvar &v : vars)
    if (samevar(v, rxvar)) old = &v;
  long need = facts.room(n, name(rxvar).size());
  return need <= freemem() + (old ? cost(*old) : 0);
}

// Whether the data part that has just come (n bytes), of the variable or the backup being
// received, fits, with the parts of the backup that came before it.
bool vcalc::fitspart(size_t n) const {
  if (!rxisbackup) return fits(n, 0);
  switch (3 - rxparts) {
  case 1: return fits(n, 0);                     // the variables' data
  case 2: return fits(rxbk.part[1].size(), n);   // and their table
  default: return true;                          // the system's own area
  }
}

// Whether b would take a's place: the same name. On the TI-82 programs have names of their
// own, so that a program A and the real variable A are two variables.
bool vcalc::samevar(const vvar &a, const vvar &b) const {
  auto program = [this](const vvar &v) {
    uint8_t type = v.hdr.size() > 2 ? v.hdr[2] : 0;
    return facts.names != NAME_COUNTED && (type == facts.progtype || type == facts.progtype + 1);
  };
  return name(a) == name(b) && program(a) == program(b);
}

// Stores a variable, in place of the one it takes the place of.
void vcalc::store(const vvar &v) {
  for (vvar &old : vars)
    if (samevar(old, v)) {
      old = v;
      return;
    }
  vars.push_back(v);
}

void vcalc::clear() {
  vars.clear();
  backup = vbackup{};
  hasbackup = false;
}

void vcalc::demo() {
  clear();
  drawdemo(screen, static_cast<int>(facts.width), static_cast<int>(facts.height), facts.title, true);
  std::vector<uint8_t> pic;
  drawdemo(pic, static_cast<int>(facts.width), static_cast<int>(facts.height) - 1, "PIC1", false);
  if (model == 85) {
    vars.push_back(makevar(T85_REAL, bytes("A"), real(3.14159265358979, facts)));
    vars.push_back(makevar(T85_LIST, bytes("LIST1"), list({1, 2, 3, 5, 8, -13.5}, facts)));
    vars.push_back(makevar(T85_STRING, bytes("STR1"), counted("HELLO FROM THE TI-85")));
    // ClLCD, Disp "HELLO", Pause
    vars.push_back(makevar(T85_PROG, bytes("DEMO"),
                           counted(std::vector<uint8_t>{0xEC, 0x6F, 0xE9, 0x2D, 'H', 'E', 'L', 'L', 'O', 0x00, 0x6F, 0xE2})));
    vars.push_back(makevar(T85_PICT, bytes("PIC1"), counted(pic)));
  } else {
    // TI-82 names are tokens: A, L1, Y1, Pic1; programs have plain names.
    vars.push_back(makevar(T82_REAL, {0x41}, real(3.14159265358979, facts)));
    vars.push_back(makevar(T82_LIST, {0x5D, 0x00}, list({1, 2, 3, 5, 8, -13.5}, facts)));
    vars.push_back(makevar(T82_YVAR, {0x5E, 0x10}, counted(std::vector<uint8_t>{0xC2, 0x58}))); // sin X
    // ClrHome, Disp "HELLO"
    vars.push_back(makevar(T82_PROG, bytes("DEMO"),
                           counted(std::vector<uint8_t>{0xE1, 0x3F, 0xDE, 0x2A, 'H', 'E', 'L', 'L', 'O', 0x2A})));
    vars.push_back(makevar(T82_PICT, {0x60, 0x00}, counted(pic)));
  }
}

// A backup made from the variables: a block of system settings, the variables' data, and
// the table that names them as the calculators keep it, written backwards from its last
// byte: each entry read from there on is the type, the address (low byte first), and the
// name (TI-85: its length and its bytes; TI-82: a program's length and bytes, any other
// variable's first 3 name bytes).
vbackup vcalc::makebackup() const {
  vbackup b;
  for (int i = 0; i < 32; i++) b.part[0].push_back(static_cast<uint8_t>(i == 0 ? model : 0));
  const unsigned base = facts.ramstart;
  std::vector<uint8_t> table; // in reading order, from the last byte down
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
    unsigned at = static_cast<unsigned>(base + b.part[1].size());
    b.part[1].insert(b.part[1].end(), it->data.begin(), it->data.end());
    std::vector<uint8_t> nm = name(*it);
    uint8_t type = it->type();
    table.push_back(type);
    put16(table, at);
    bool counted = facts.names == NAME_COUNTED || type == facts.progtype || type == facts.progtype + 1;
    if (counted) table.push_back(static_cast<uint8_t>(nm.size()));
    else nm.resize(3, 0);
    table.insert(table.end(), nm.begin(), nm.end());
  }
  b.part[2].assign(table.rbegin(), table.rend());
  put16(b.hdr, static_cast<unsigned>(b.part[0].size()));
  b.hdr.push_back(facts.backuptype);
  put16(b.hdr, static_cast<unsigned>(b.part[1].size()));
  put16(b.hdr, static_cast<unsigned>(b.part[2].size()));
  put16(b.hdr, base);
  return b;
}

// ---- group files ------------------------------------------------------------------------

bool vcalc::load(const std::string &path, std::string &err) {
  auto bad = [&](const char *why) {
    err = " Can't load " + path + ": " + why + ". ";
    return false;
  };
  // Only an ordinary file of a group file's size at most is read. It is opened without
  // waiting (a named pipe would wait for a writer) and looked at before any byte is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return bad(strerror(errno));
  struct stat info {};
  int statted = fstat(fd, &info);
  if (statted != 0 || !S_ISREG(info.st_mode)) {
    int e = statted != 0 ? errno : 0;
    close(fd);
    if (S_ISDIR(info.st_mode)) return bad(strerror(EISDIR));
    return bad(e ? strerror(e) : "not a regular file");
  }
  // Whatever a calculator's memory holds (a backup of all of it included) fits in a group
  // file, so a larger file is refused before it is read.
  if (info.st_size > static_cast<off_t>(GROUPMAX)) {
    close(fd);
    return bad("too large for a group file");
  }
  std::vector<uint8_t> b;
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return bad(strerror(e));
    }
    if (n == 0) break;
    b.insert(b.end(), buf, buf + n);
    if (b.size() > GROUPMAX) { // it grew while being read
      close(fd);
      return bad("too large for a group file");
    }
  }
  close(fd);
  std::string why = load(b.data(), b.size());
  if (!why.empty()) return bad(why.c_str());
  return true;
}

std::string vcalc::load(const uint8_t *p, size_t n) {
  groupload g = loadgroup(p, n, facts);
  if (g.isscreen) {
    screen = std::move(g.screen);
    return "";
  }
  // What came before a fault is kept, as it was read.
  for (grouprec &r : g.recs) {
    if (r.kind == grouprec::BACKUP) {
      backup.hdr = std::move(r.hdr);
      for (size_t k = 0; k < 3; k++) backup.part[k] = std::move(r.parts[k]);
      hasbackup = true;
    } else {
      store(vvar{std::move(r.hdr), std::move(r.parts[0])});
    }
  }
  return g.why;
}
