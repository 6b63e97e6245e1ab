// The console model: cells, window, attribute, cursor and the character-output rules,
// and the key queue that the key sources fill.
#include "console/console.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <langinfo.h>
#include <strings.h>
#include <mutex>
#include <vector>

consolemodel con;

static screenbackend nullscreen;
static screenbackend *scr = &nullscreen;
static keysource *keys = nullptr;

void setscreen(screenbackend *b) { scr = b ? b : &nullscreen; }
void setkeys(keysource *k) { keys = k; }
screenbackend *currentscreen() { return scr; }

static inline int winw() { return con.wr - con.wl + 1; }
static inline int winh() { return con.wb - con.wt + 1; }

void conreset() {
  con.wl = 1, con.wt = 1, con.wr = SCRW, con.wb = SCRH;
  con.cx = 1, con.cy = 1;
  con.attr = 0x07;
  for (auto &row : con.cells)
    for (auto &c : row) c = {' ', 0x07};
}

void window(int l, int t, int r, int b) {
  if (l < 1 || t < 1 || r > SCRW || b > SCRH || l > r || t > b) return;
  con.wl = l, con.wt = t, con.wr = r, con.wb = b;
  con.cx = 1, con.cy = 1;
}

void textcolor(int c) { con.attr = (con.attr & 0x70) | (c & 0x8F); }
void textbackground(int c) { con.attr = (con.attr & 0x8F) | ((c & 7) << 4); }
void textattr(int a) { con.attr = a & 0xFF; }

static void blankrow(int y) { // screen row y, window columns
  for (int x = con.wl; x <= con.wr; x++) con.cells[y - 1][x - 1] = {' ', con.attr};
}

void clrscr() {
  for (int y = con.wt; y <= con.wb; y++) blankrow(y);
  con.cx = 1, con.cy = 1;
  scr->touched();
}

void gotoxy(int x, int y) {
  if (x < 1 || y < 1 || x > winw() || y > winh()) return;
  con.cx = x, con.cy = y;
}

int wherex() { return con.cx; }
int wherey() { return con.cy; }

static void scrollup() {
  for (int y = con.wt; y < con.wb; y++)
    memcpy(&con.cells[y - 1][con.wl - 1], &con.cells[y][con.wl - 1], winw() * sizeof(cell));
  blankrow(con.wb);
  scr->scrolled(con.wl, con.wt, con.wr, con.wb);
}

static void linefeed() {
  if (con.cy < winh()) con.cy++;
  else scrollup();
}

// The byte's glyph at the cursor; the cursor moves on, wrapping and scrolling.
static void showc(uint8_t c) {
  con.cells[con.wt + con.cy - 2][con.wl + con.cx - 2] = {c, con.attr};
  if (++con.cx > winw()) {
    con.cx = 1;
    linefeed();
  }
}

static void outc(uint8_t c) {
  switch (c) {
  case 0x07: scr->bell(); return;
  case 0x08: if (con.cx > 1) con.cx--; return;
  case 0x0A: linefeed(); return;
  case 0x0D: con.cx = 1; return;
  default: showc(c);
  }
}

void putglyph(uint8_t c) {
  showc(c);
  scr->touched();
}

void conglyphs(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++) showc(static_cast<uint8_t>(s[i]));
  scr->touched();
}

void conputs(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++) outc(static_cast<uint8_t>(s[i]));
  scr->touched();
}

int putch(int c) {
  outc(static_cast<uint8_t>(c));
  scr->touched();
  return c & 0xFF;
}

int vcprintf(const char *fmt, va_list ap) {
  char small[256];
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    conputs(small, n);
  } else if (n >= 0) {
    std::vector<char> big(n + 1);
    vsnprintf(big.data(), big.size(), fmt, ap2);
    conputs(big.data(), n);
  }
  va_end(ap2);
  return n;
}

int cprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vcprintf(fmt, ap);
  va_end(ap);
  return n;
}

// ---- keys ----------------------------------------------------------------------------

static std::mutex km;
static std::condition_variable kcv;
// A key: its byte, and for a typed character above 0x7F the character itself (0 for none).
struct key {
  uint8_t c;
  char32_t ch;
};
static std::deque<key> kq;
static std::atomic<bool> breakflag{false};
static std::atomic<int> shifts{0};
static std::atomic<bool> suspendable{true};
// Where the break stands among the keys: a line prompt takes the keys typed before a
// Ctrl-C, then the break, and leaves those typed after it in the queue.
static unsigned long pushed, popped, breakat; // guarded by km
static bool broken;                           // the last breakable read ended by the break
static bool givenup;                          // the last line was given up

static void queuekey(key k) {
  {
    std::lock_guard<std::mutex> g(km);
    kq.push_back(k);
    pushed++;
  }
  kcv.notify_all();
}

void keypush(uint8_t c) { queuekey({c, 0}); }
void keypushchar(uint8_t glyph, char32_t ch) { queuekey({glyph, ch}); }

void breakpush() {
  {
    std::lock_guard<std::mutex> g(km);
    breakat = pushed;
    breakflag.store(true, std::memory_order_relaxed);
  }
  kcv.notify_all();
}

void keysuspend(bool on) { suspendable = on; }
bool suspendkey() { return suspendable; }

bool shiftvisible() { return keys && keys->seesshift(); }

const char *ctrlc() { return shiftvisible() ? "" : " (Ctrl-C)"; }

void setshiftstate(int f) { shifts.store(f & 3, std::memory_order_relaxed); }

// Called before every link sample: no lock here (a scripted source that hands keys over
// one at a time looks at the queue itself).
int shiftflags() {
  if (keys && keys->polls()) keys->pump(false);
  return (breakflag.load(std::memory_order_relaxed) ? 3 : 0) | shifts.load(std::memory_order_relaxed);
}

bool keywaiting() {
  std::lock_guard<std::mutex> g(km);
  return !kq.empty();
}

bool keywait(int ms) {
  std::unique_lock<std::mutex> g(km);
  return kcv.wait_for(g, std::chrono::milliseconds(ms),
                      [] { return !kq.empty() || breakflag.load(std::memory_order_relaxed); });
}

void droptypeahead() {
  if (keys) keys->droptyped();
  std::lock_guard<std::mutex> g(km);
  popped += kq.size(); // read, as far as the break's place among the keys goes
  kq.clear();
}

void keyreset() {
  std::lock_guard<std::mutex> g(km);
  kq.clear();
  breakflag = false;
  shifts = 0;
  pushed = popped = breakat = 0;
  broken = givenup = false;
  suspendable = true;
}

int kbhit() {
  if (!keywaiting() && keys) keys->pump(false);
  return keywaiting();
}

static key popkey() {
  std::lock_guard<std::mutex> g(km);
  key k = kq.front();
  kq.pop_front();
  popped++;
  return k;
}

// A Ctrl-C counts only for a link wait in progress: a key read forgets it.
int getch() {
  breakflag.store(false, std::memory_order_relaxed);
  while (!keywaiting()) {
    scr->flush();
    if (!keys) throw scriptend{};
    keys->pump(true);
    breakflag.store(false, std::memory_order_relaxed);
  }
  uint8_t c = popkey().c;
  breakflag.store(false, std::memory_order_relaxed);
  return c;
}

// The break is taken once every key typed before it has been read.
static bool breakdue() {
  std::lock_guard<std::mutex> g(km);
  if (!breakflag.load(std::memory_order_relaxed) || popped < breakat) return false;
  breakflag.store(false, std::memory_order_relaxed);
  return true;
}

// getchbrk that also gives the character a typed key stands for (0 for none).
static int getchbrk(char32_t &ch) {
  broken = false;
  ch = 0;
  for (;;) {
    if (breakdue()) {
      broken = true;
      return KEY_BREAK;
    }
    if (keywaiting()) {
      key k = popkey();
      ch = k.ch;
      return k.c;
    }
    scr->flush();
    if (!keys) throw scriptend{};
    keys->pump(true);
  }
}

int getchbrk() {
  char32_t ch;
  return getchbrk(ch);
}

bool readbroken() { return broken; }
bool linegivenup() { return givenup; }

int getche() {
  int c = getch();
  putch(c);
  return c;
}

static bool utf8locale() {
  const char *cs = nl_langinfo(CODESET);
  return cs && (!strcasecmp(cs, "UTF-8") || !strcasecmp(cs, "utf8"));
}

char *cgets(char *buf, std::string *typed) {
  auto *b = reinterpret_cast<unsigned char *>(buf);
  int cap = b[0], n = 0;
  char32_t chars[256]; // beside each byte held, the character it stands for (0: the byte's own)
  givenup = false;
  for (;;) {
    char32_t ch;
    int c = getchbrk(ch);
    if (c == KB_ENTER) break;
    if (c == KEY_BREAK || c == KB_ESC) { // given up: as if nothing had been typed
      n = 0;
      givenup = true;
      break;
    }
    if (c == 0) {
      c = getchbrk(ch);
      if (c == KEY_BREAK) {
        n = 0;
        givenup = true;
        break;
      }
      if (c != SC_LEFT) continue;
      c = KB_BS;
    }
    if (c == KB_BS) {
      if (n > 0) { // one byte, one cell, one character: all three go
        n--;
        putch(0x08), putch(' '), putch(0x08);
      }
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue; // control keys have no place in a line
    if (n < cap - 1) {
      chars[n] = ch;
      b[2 + n++] = static_cast<unsigned char>(c);
      putch(c);
    }
  }
  b[2 + n] = 0;
  b[1] = static_cast<unsigned char>(n);
  if (typed) { // each character as itself where it came with one, else as its glyph's
    typed->clear();
    bool u = utf8locale();
    for (int i = 0; i < n; i++) {
      const char one[2] = {static_cast<char>(b[2 + i]), 0};
      *typed += u && chars[i] ? utf8(chars[i]) : diskname(one);
    }
  }
  return buf + 2;
}

// ---- reading the model back --------------------------------------------------------------

const cell &at(int x, int y) { return con.cells[y - 1][x - 1]; }

std::string rowtext(int y, int x0, int x1) {
  std::string s;
  for (int x = x0; x <= x1; x++) s += static_cast<char>(at(x, y).ch);
  return s;
}

// Code page 437 as Unicode code points, 0x00 to 0xFF (0x00 shown as a blank).
static const char16_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

unsigned cp437_point(uint8_t c) { return cp437[c]; }

std::string diskname(const char *name) {
  if (!utf8locale()) return name;
  std::string s;
  for (const char *p = name; *p; p++) {
    auto c = static_cast<uint8_t>(*p);
    s += c < 0x80 ? std::string(1, *p) : cp437_utf8(c);
  }
  return s;
}

std::string screenname(const char *name) {
  if (!utf8locale()) return name;
  std::string s;
  for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p;) {
    if (*p < 0x80) {
      s += static_cast<char>(*p++);
      continue;
    }
    int tail = *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : *p >= 0xC0 ? 1 : 0;
    unsigned u = *p++ & (0x3F >> tail);
    int got = 0;
    while (got < tail && (*p & 0xC0) == 0x80) u = u << 6 | (*p++ & 0x3F), got++;
    char c = '?';
    if (tail && got == tail)
      for (int b = 0x80; b <= 0xFF; b++)
        if (cp437[b] == u) c = static_cast<char>(b);
    s += c;
  }
  return s;
}

std::string utf8(char32_t u) {
  std::string s;
  auto put = [&](unsigned v) { s += static_cast<char>(v); };
  if (u < 0x80) put(u);
  else if (u < 0x800) put(0xC0 | (u >> 6)), put(0x80 | (u & 0x3F));
  else if (u < 0x10000 && (u < 0xD800 || u > 0xDFFF))
    put(0xE0 | (u >> 12)), put(0x80 | ((u >> 6) & 0x3F)), put(0x80 | (u & 0x3F));
  else if (u >= 0x10000 && u <= 0x10FFFF)
    put(0xF0 | (u >> 18)), put(0x80 | ((u >> 12) & 0x3F)), put(0x80 | ((u >> 6) & 0x3F)), put(0x80 | (u & 0x3F));
  return s;
}

std::string cp437_utf8(uint8_t c) { return utf8(cp437[c]); }
