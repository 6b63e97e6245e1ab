// The terminal backend: the console model drawn through ncursesw, keys read by a thread of
// their own, and the terminal put back as it was on every way out.
#include "console/terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "clock.h"
#include "console/console.h"
#include "console/keydecode.h"
#include "tidef.h"
#include "tools/tools.h"

// curses declares a getch of its own; the console's getch is the one this program uses.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch
#include <termcap.h> // tgetent, tputs

namespace {

// ---- what signal handlers may touch ---------------------------------------------------------

// Lock-free atomics: safe in a signal handler, and shared with the reader thread.
std::atomic<int> resized{0}; // SIGWINCH: redraw at the next chance
std::atomic<int> stopsig{0}; // a stop signal (SIGTERM, SIGHUP, ...): leave soon
std::atomic<int> active{0};  // the terminal is ours and must be given back
std::atomic<int> suspendreq{0}; // SIGTSTP or Ctrl-Z: give the terminal back and stop
static_assert(std::atomic<int>::is_always_lock_free);

struct termios savedin, savedout;
bool outseparate = false; // standard output is another terminal than standard input

// Bytes that put the terminal's own state back (attributes, scroll region, cursor, the
// normal screen), built beforehand so that a crash handler only has to write them.
char restorebuf[512];
std::atomic<int> restorelen{0};

// Every signal whose default action ends the program: the program leaves on its own way
// out (stop), or the terminal is put back at once (crash); either way the signal then ends
// it. The real-time signals are stop signals as well. SIGPIPE is ignored: a write to a pipe
// that nobody reads reports EPIPE instead.
const int stopsignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
const int crashsignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction oldactions[NSIG];

// Async-signal-safe: only tcsetattr and write.
void emergencyrestore() {
  if (!active.exchange(0)) return;
  tcsetattr(0, TCSANOW, &savedin);
  if (outseparate) tcsetattr(1, TCSANOW, &savedout);
  if (restorelen > 0) (void)!write(1, restorebuf, restorelen);
}

// A save in progress leaves no temporary file behind on these ways out (removetemp is
// async-signal-safe too).
void oncrash(int sig) {
  emergencyrestore();
  removetemp();
  sigaction(sig, &oldactions[sig], nullptr); // the previous handler, or the default, takes it
  raise(sig);
}

void onstop(int sig) {
  if (stopsig) { // asked twice: the program did not get out in time
    emergencyrestore();
    removetemp();
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  stopsig = sig;
}

void onwinch(int) { resized = 1; }

void onsuspend(int) { suspendreq = 1; }

void atexitrestore() {
  emergencyrestore();
  removetemp();
}

// Thrown out of the console calls when a stop signal arrived, so that every owner unwinds.
struct termsignal {
  int sig;
};

const char *capstr(const char *name) {
  char *s = tigetstr(name);
  return s == reinterpret_cast<char *>(-1) ? nullptr : s;
}

// A terminfo string as it is to be sent: through tputs, which turns its padding ("$<5>")
// into the delay or the pad characters the terminal needs.
std::string *padto;
int padput(int c) {
  padto->push_back(static_cast<char>(c));
  return c;
}
std::string padded(const char *s) {
  std::string out;
  if (!s) return out;
  padto = &out;
  tputs(s, 1, padput);
  padto = nullptr;
  return out;
}

std::string cap(const char *name) { return padded(capstr(name)); }

// PC colour number (0-7) to curses colour number.
const short pccolour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                           COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class palette { none, eight, sixteen };

// How a cell's attribute shows on this terminal.
struct look {
  attr_t attrs = A_NORMAL;
  short pair = 0;
  bool blank = false; // text and background alike: the glyph cannot be seen
  // For painting after the program ends: curses colours, -1 for none.
  short fg = -1, bg = -1;
};

look lookof(palette p, uint8_t a) {
  look l;
  int fg = a & 15, bg = (a >> 4) & 7;
  if (a & 0x80) l.attrs |= A_BLINK;
  switch (p) {
  case palette::sixteen:
    l.pair = static_cast<short>(1 + bg * 16 + fg);
    l.fg = static_cast<short>(pccolour[fg & 7] + (fg & 8)), l.bg = pccolour[bg];
    l.blank = fg == bg;
    break;
  case palette::eight: {
    int f = fg & 7;
    bool bright = fg & 8;
    if (f == 0 && bg == 0) {
      // Pair 0 is the terminal's own: black text on black shows as grey on black.
      l.pair = 7;
      l.fg = COLOR_WHITE, l.bg = COLOR_BLACK;
      l.blank = !bright;
      break;
    }
    if (bright) l.attrs |= A_BOLD;
    l.pair = static_cast<short>(bg * 8 + f);
    l.fg = pccolour[f], l.bg = pccolour[bg];
    l.blank = f == bg && !bright;
    break;
  }
  case palette::none:
    // Backgrounds other than black and blue (the bars, the highlighted chooser item, the
    // talk panes) in reverse video; coloured text (prompts, command letters) in bold.
    if (bg != 0 && bg != 1) l.attrs |= A_REVERSE;
    if (fg != 7 && fg != 15 && fg != bg) l.attrs |= A_BOLD;
    l.blank = fg == bg;
    break;
  }
  return l;
}

// A glyph for terminals that cannot show UTF-8: line drawing and blocks by ASCII look-alikes.
char asciiglyph(uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c == 0xB3 || c == 0xBA) return '|';
  if (c == 0xC4 || c == 0xCD) return '-';
  if (c >= 0xB4 && c <= 0xDA) return '+';
  if ((c >= 0xB0 && c <= 0xB2) || (c >= 0xDB && c <= 0xDF)) return '#';
  if (c == 0 || c == 0xFF) return ' ';
  return '?';
}

bool localeisutf8() {
  const char *cs = nl_langinfo(CODESET);
  return cs && (!strcasecmp(cs, "UTF-8") || !strcasecmp(cs, "utf8"));
}

// ---- the backend ------------------------------------------------------------------------------

class termbackend final : public screenbackend, public keysource {
public:
  bool start(std::string &err);
  void stop(bool leavescreen);
  int pendingstop() const { return stopsig; }

  void scrolled(int l, int t, int r, int b) override;
  void bell() override { bellpending = true; }
  void touched() override;
  void flush() override;
  void pump(bool wait) override;
  bool polls() const override { return true; }
  bool seesshift() const override { return consoleshift; }

private:
  void installsignals();
  void restoresignals();
  void setupcolours();
  void buildrestore();
  void draw();
  void resize();
  void suspend();
  void putcell(int y, int x, const cell &c);
  int firstrow() const;  // the first model row shown (0-based)
  int modelrows() const; // screen rows that show the model
  int modelcols() const { return std::min<int>(SCRW, COLS); }
  std::string sgr(uint8_t a) const;
  std::string finalscreen() const;
  void checkstop() {
    if (stopsig) throw termsignal{stopsig};
    if (suspendreq) suspend();
  }
  void reader();
  void deliver(const std::string &codes, const std::u32string &chars);

  SCREEN *screen = nullptr;
  palette pal = palette::none;
  bool utf8 = false, altscreen = false, consoleshift = false;
  wchar_t glyph[256];
  std::string glyphtext[256];
  cell shown[SCRH][SCRW];
  bool stale[SCRH];
  bool dirty = true, bellpending = false, notedrawn = false;
  int cursorvis = -1, drawnfirst = -1;
  termios rawin; // the settings the program runs standard input with
  long lastdraw = -FRAME_MS;
  keytable keys;
  int wake[2] = {-1, -1};  // a byte here ends the reader's poll at once ...
  std::atomic<bool> quit{false}; // ... and this ends its loop (within a poll timeout) even
  std::thread thread;            //   when the pipe could not be made
};

bool termbackend::start(std::string &err) {
  setlocale(LC_CTYPE, "");
  utf8 = localeisutf8();
  if (!utf8) {
    // Without a locale (plain C or POSIX) assume today's UTF-8 terminal; a locale that names
    // another character set gets the ASCII look-alikes instead.
    const char *cs = nl_langinfo(CODESET);
    if (cs && !strcmp(cs, "ANSI_X3.4-1968") && setlocale(LC_CTYPE, "C.UTF-8")) utf8 = localeisutf8();
  }
  for (int b = 0; b < 256; b++) {
    auto c = static_cast<uint8_t>(b);
    if (utf8) {
      glyphtext[b] = cp437_utf8(c);
      glyph[b] = static_cast<wchar_t>(cp437_point(c));
    } else {
      glyph[b] = asciiglyph(c);
      glyphtext[b] = std::string(1, asciiglyph(c));
    }
  }

  if (tcgetattr(0, &savedin) != 0) {
    err = "cannot read the settings of the terminal";
    return false;
  }
  const char *term = getenv("TERM");
  struct stat si, so;
  // Only settings that were read are put back.
  outseparate = fstat(0, &si) == 0 && fstat(1, &so) == 0 && si.st_rdev != so.st_rdev &&
                tcgetattr(1, &savedout) == 0;

  // A terminal type without a description is refused before newterm, which would keep
  // memory of its own on that failure.
  const std::string unknown = term && *term ? std::string("TERM=") + term + ": no description of this terminal type is installed"
                                            : "TERM is not set: the type of this terminal is unknown";
  if (!term || !*term || tgetent(nullptr, term) != 1) {
    err = unknown;
    return false;
  }
  installsignals(); // before newterm, so that curses keeps its hands off these signals
  screen = newterm(nullptr, stdout, stdin);
  if (!screen) {
    restoresignals();
    err = unknown;
    return false;
  }
  set_term(screen);
  if (!capstr("cup")) { // a full screen needs a cursor that can be placed anywhere
    endwin();
    delscreen(screen);
    screen = nullptr;
    tcsetattr(0, TCSANOW, &savedin);
    restoresignals();
    err = std::string("TERM=") + (term ? term : "") + " cannot place the cursor; a full-screen terminal is needed";
    return false;
  }
  active = 1;
  static bool registered = false;
  if (!registered) registered = atexit(atexitrestore) == 0;

  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  typeahead(-1); // the reader thread owns standard input: never peek at it while drawing
  idlok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);

  // Raw bytes on standard input whatever it is: no line editing, no translation, no signals.
  termios t;
  if (tcgetattr(0, &t) == 0) {
    t.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK | PARMRK | BRKINT);
    t.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
    def_prog_mode();
  }
  tcgetattr(0, &rawin);

  setupcolours();
  altscreen = !cap("rmcup").empty();
  keys = defaultkeytable(capstr);
  char sub = 6; // TIOCLINUX subcode 6: the keyboard's shift state
  consoleshift = ioctl(0, TIOCLINUX, &sub) == 0;
  buildrestore();
  for (auto &s : stale) s = true;

  if (pipe(wake) != 0) wake[0] = wake[1] = -1;
  thread = std::thread([this] { reader(); });
  return true;
}

void termbackend::installsignals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onwinch;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &oldactions[SIGWINCH]);
  sa.sa_handler = onsuspend;
  sigaction(SIGTSTP, &sa, &oldactions[SIGTSTP]);
  sa.sa_handler = onstop;
  for (int s : stopsignals) sigaction(s, &sa, &oldactions[s]);
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) sigaction(s, &sa, &oldactions[s]);
  sa.sa_handler = oncrash;
  for (int s : crashsignals) sigaction(s, &sa, &oldactions[s]);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, &oldactions[SIGPIPE]);
}

void termbackend::restoresignals() {
  sigaction(SIGWINCH, &oldactions[SIGWINCH], nullptr);
  sigaction(SIGTSTP, &oldactions[SIGTSTP], nullptr);
  for (int s : stopsignals) sigaction(s, &oldactions[s], nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) sigaction(s, &oldactions[s], nullptr);
  for (int s : crashsignals) sigaction(s, &oldactions[s], nullptr);
  sigaction(SIGPIPE, &oldactions[SIGPIPE], nullptr);
}

void termbackend::setupcolours() {
  pal = palette::none;
  if (!has_colors() || start_color() != OK) return;
  // Pair 0 is the terminal's own colours, which a scroll leaves in the new row: such rows
  // then count as blank and need no clearing of their own.
  use_default_colors();
  if (COLORS >= 16 && COLOR_PAIRS > 128) {
    pal = palette::sixteen;
    for (int bg = 0; bg < 8; bg++)
      for (int fg = 0; fg < 16; fg++)
        init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(pccolour[fg & 7] + (fg & 8)),
                  pccolour[bg]);
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    pal = palette::eight;
    for (int bg = 0; bg < 8; bg++)
      for (int fg = 0; fg < 8; fg++)
        if (bg || fg) init_pair(static_cast<short>(bg * 8 + fg), pccolour[fg], pccolour[bg]);
  }
}

void termbackend::buildrestore() {
  std::string s = cap("sgr0");
  if (const char *csr = capstr("csr")) s += padded(tiparm(csr, 0, LINES - 1));
  s += cap("cnorm");
  if (altscreen) {
    s += cap("rmcup");
  } else if (const char *cup = capstr("cup")) {
    s += padded(tiparm(cup, LINES - 1, 0));
    s += "\r\n";
  }
  restorelen = 0;
  size_t n = std::min(s.size(), sizeof restorebuf);
  memcpy(restorebuf, s.data(), n);
  restorelen = static_cast<int>(n);
}

// 80x24 (the usual size of a terminal) shows the work area and the status area and leaves
// out the title bar; while the whole screen is one window (as after Q) it leaves out the
// bottom row instead.
int termbackend::firstrow() const {
  return COLS >= SCRW && LINES == SCRH - 1 && !(con.wt == 1 && con.wb == SCRH) ? 1 : 0;
}

int termbackend::modelrows() const {
  if (COLS >= SCRW && LINES >= SCRH - 1) return std::min<int>(SCRH, LINES);
  return std::min<int>(SCRH, LINES) - 1; // the last row tells the size needed
}

void termbackend::putcell(int y, int x, const cell &c) {
  look l = lookof(pal, c.attr);
  wchar_t w[2] = {l.blank ? L' ' : glyph[c.ch], 0};
  cchar_t cc;
  setcchar(&cc, w, l.attrs, l.pair, nullptr);
  mvwadd_wch(stdscr, y, x, &cc); // ERR in the bottom-right corner, but the cell is set
}

void termbackend::resize() {
  resized = 0;
  winsize ws;
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
  werase(stdscr);
  clearok(curscr, TRUE);
  for (auto &s : stale) s = true;
  notedrawn = false;
  buildrestore();
}

// Ctrl-Z or SIGTSTP: the terminal goes back to the shell as it was, the program stops, and
// when it is continued (fg) it takes the terminal again and draws everything anew.
void termbackend::suspend() {
  suspendreq = 0;
  endwin();
  tcsetattr(0, TCSADRAIN, &savedin);
  if (outseparate) tcsetattr(1, TCSADRAIN, &savedout);
  active = 0;
  struct sigaction dfl, mine;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  raise(SIGTSTP); // returns once continued
  sigaction(SIGTSTP, &mine, nullptr);
  active = 1;
  tcsetattr(0, TCSANOW, &rawin);
  reset_prog_mode();
  resized = 1; // the size may have changed meanwhile; everything is drawn again
  draw();
}

void termbackend::draw() {
  if (resized) resize();
  const int rows = modelrows(), cols = modelcols(), first = firstrow();
  if (first != drawnfirst) { // every row moves
    for (auto &st : stale) st = true;
    drawnfirst = first;
  }
  for (int t = 0; t < rows; t++) {
    int y = t + first;
    if (!stale[y] && memcmp(shown[y], con.cells[y], sizeof shown[y]) == 0) continue;
    for (int x = 0; x < cols; x++)
      if (stale[y] || shown[y][x] != con.cells[y][x]) putcell(t, x, con.cells[y][x]);
    memcpy(shown[y], con.cells[y], sizeof shown[y]);
    stale[y] = false;
  }
  if (rows < std::min<int>(SCRH, LINES) && !notedrawn && rows >= 0) {
    char note[96];
    snprintf(note, sizeof note, " Marrowquill needs a terminal of 80x24; this one is %dx%d. ", COLS, LINES);
    wattrset(stdscr, A_REVERSE);
    mvwaddnstr(stdscr, rows, 0, note, COLS);
    wclrtoeol(stdscr);
    wattrset(stdscr, A_NORMAL);
    notedrawn = true;
    stale[rows] = true; // that row shows the model again after a resize
  }
  int cy = con.wt + con.cy - 2 - first, cx = con.wl + con.cx - 2;
  int vis = cy >= 0 && cy < rows && cx >= 0 && cx < cols;
  if (vis) wmove(stdscr, cy, cx);
  if (vis != cursorvis) {
    curs_set(vis);
    cursorvis = vis;
  }
  if (bellpending) {
    beep();
    bellpending = false;
  }
  wrefresh(stdscr);
  dirty = false;
  lastdraw = coarsems();
}

// The model moved the rows of a window up by one: when the window spans the whole width,
// the terminal scrolls the same rows instead of drawing them again.
void termbackend::scrolled(int l, int t, int r, int b) {
  const int first = firstrow();
  if (l != 1 || r != SCRW || COLS < SCRW || t >= b || first != drawnfirst) return;
  if (t - 1 < first || b - first > modelrows()) return;
  wsetscrreg(stdscr, t - 1 - first, b - 1 - first);
  scrollok(stdscr, TRUE);
  wscrl(stdscr, 1);
  scrollok(stdscr, FALSE);
  wsetscrreg(stdscr, 0, LINES - 1);
  memmove(shown[t - 1], shown[t], (b - t) * sizeof shown[0]);
  memmove(&stale[t - 1], &stale[t], (b - t) * sizeof stale[0]);
  stale[b - 1] = true;
}

void termbackend::touched() {
  dirty = true;
  if (coarsems() - lastdraw >= FRAME_MS) draw();
  checkstop();
}

void termbackend::flush() {
  checkstop();
  draw();
}

void termbackend::pump(bool wait) {
  checkstop();
  if (!wait) {
    if (resized || (dirty && coarsems() - lastdraw >= FRAME_MS)) draw();
    return;
  }
  while (!keywait(100)) {
    checkstop();
    if (resized) draw();
  }
}

// ---- keys -------------------------------------------------------------------------------------

// chars: beside each code, the character it stands for (0: none), as the decoder gives it.
void termbackend::deliver(const std::string &codes, const std::u32string &chars) {
  for (size_t i = 0; i < codes.size(); i++) {
    auto c = static_cast<uint8_t>(codes[i]);
    if (i < chars.size() && chars[i]) {
      keypushchar(c, chars[i]); // a typed character: its glyph, and itself for the line
    } else if (c == 0 && i + 1 < codes.size()) {
      keypush(0);
      keypush(static_cast<uint8_t>(codes[++i]));
    } else if (c == 0x03) {
      breakpush(); // Ctrl-C is "both Shift keys", never a key
    } else if (c == 0x1A && suspendkey()) {
      suspendreq = 1; // Ctrl-Z, as the terminal's own suspend key would
    } else {
      keypush(c);
    }
  }
}

void termbackend::reader() {
  enum { SHIFTPOLL_MS = 5, IDLEPOLL_MS = 100, STOPGRACE_MS = 3000 };
  keydecoder dec(keys);
  shiftstate shifts;
  std::string out;
  std::u32string chars;
  char buf[256];
  long lastbyte = 0, stopseen = 0;
  bool typed = false;
  pollfd fds[2] = {{0, POLLIN, 0}, {wake[0], POLLIN, 0}};
  while (!quit) {
    long now = nowms();
    int timeout = consoleshift ? SHIFTPOLL_MS : IDLEPOLL_MS;
    if (dec.waiting()) timeout = static_cast<int>(std::clamp(lastbyte + ESCTIMEOUT_MS - now, 0L, long{timeout}));
    int n = poll(fds, wake[0] >= 0 ? 2 : 1, timeout);
    if (n > 0 && (fds[1].revents & POLLIN)) break;
    now = nowms();
    if (n > 0 && fds[0].fd >= 0 && fds[0].revents) {
      ssize_t got = read(0, buf, sizeof buf);
      if (got > 0) {
        dec.feed(std::string_view(buf, got), out, &chars);
        lastbyte = now;
        typed = true;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[0].fd = -1; // the terminal went away
        if (!stopsig) stopsig = SIGHUP;
      }
    }
    if (dec.waiting() && now - lastbyte >= ESCTIMEOUT_MS) dec.expire(out, &chars);
    if (!out.empty()) {
      deliver(out, chars);
      out.clear();
      chars.clear();
    }
    if (consoleshift) {
      char sub = 6;
      if (ioctl(0, TIOCLINUX, &sub) == 0) setshiftstate(shifts.update(static_cast<unsigned char>(sub), typed, now));
      typed = false;
    }
    // A stop signal that the program does not act on (it is busy outside the console
    // calls): give the terminal back and leave.
    if (stopsig) {
      if (!stopseen) stopseen = now;
      else if (now - stopseen > STOPGRACE_MS) {
        emergencyrestore();
        removetemp();
        signal(stopsig, SIG_DFL); // ended by the signal itself
        raise(stopsig);
        _exit(128 + stopsig);
      }
    }
  }
}

// ---- leaving ----------------------------------------------------------------------------------

std::string termbackend::sgr(uint8_t a) const {
  look l = lookof(pal, a);
  std::string s = cap("sgr0");
  if (l.attrs & A_BOLD) s += cap("bold");
  if (l.attrs & A_REVERSE) s += cap("rev");
  if (l.attrs & A_BLINK) s += cap("blink");
  if (pal != palette::none) {
    if (const char *af = capstr("setaf")) s += padded(tiparm(af, l.fg));
    if (const char *ab = capstr("setab")) s += padded(tiparm(ab, l.bg));
  }
  return s;
}

// The model's rows down to the cursor as plain coloured text, for the normal screen after
// the program's own screen is gone: what the program said last stays readable there.
std::string termbackend::finalscreen() const {
  int cy = con.wt + con.cy - 1, cx = con.wl + con.cx - 1; // 1-based screen position
  int last = cx > 1 ? cy : cy - 1;
  const int cols = modelcols();
  std::string s, reset = cap("sgr0");
  for (int y = 0; y < last && y < SCRH; y++) {
    int end = cols;
    while (end > 0) { // blank black cells at the end of a row are left to the terminal
      const cell &c = con.cells[y][end - 1];
      if ((c.ch != ' ' && c.ch != 0 && c.ch != 0xFF && !lookof(pal, c.attr).blank) || (c.attr & 0xF0)) break;
      end--;
    }
    int cur = -1;
    for (int x = 0; x < end; x++) {
      const cell &c = con.cells[y][x];
      if (c.attr != cur) s += sgr(c.attr), cur = c.attr;
      s += lookof(pal, c.attr).blank ? std::string(" ") : glyphtext[c.ch];
    }
    s += reset + "\r\n";
  }
  return s;
}

void termbackend::stop(bool leavescreen) {
  quit = true;
  if (wake[1] >= 0) (void)!write(wake[1], "x", 1);
  if (thread.joinable()) thread.join();
  if (wake[0] >= 0) close(wake[0]), close(wake[1]);
  std::string after;
  if (leavescreen) {
    if (altscreen) {
      after = finalscreen();
    } else if (const char *cup = capstr("cup")) {
      draw(); // the program's screen is the one that stays: bring it up to date
      int cy = con.wt + con.cy - 1, cx = con.wl + con.cx - 1;
      int row = std::min((cx > 1 ? cy : cy - 1) - drawnfirst, LINES - 1);
      after = padded(tiparm(cup, std::max(row, 0), 0));
      if (cx > 1) after += "\r\n";
    }
  }
  endwin();
  tcsetattr(0, TCSADRAIN, &savedin);
  if (outseparate) tcsetattr(1, TCSADRAIN, &savedout);
  active = 0;
  for (size_t done = 0; done < after.size();) {
    ssize_t n = write(1, after.data() + done, after.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += n;
  }
  delscreen(screen);
  screen = nullptr;
  restoresignals();
}

} // namespace

int terminalmain(const std::function<int()> &body) {
  termbackend tb;
  std::string err;
  if (!tb.start(err)) {
    fprintf(stderr, "marqil: %s\n", err.c_str());
    return 2;
  }
  setscreen(&tb);
  setkeys(&tb);
  int status = 0, sig = 0;
  std::exception_ptr failure;
  try {
    status = body();
  } catch (progexit &e) {
    status = e.status;
  } catch (termsignal &s) {
    sig = s.sig;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!sig) sig = tb.pendingstop();
  if (sig || failure) removetemp(); // a save cut short by the signal leaves nothing behind
  setscreen(nullptr);
  setkeys(nullptr);
  tb.stop(!failure && !sig);
  if (sig) {
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  if (failure) std::rethrow_exception(failure);
  return status;
}
