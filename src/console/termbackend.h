// What the files of the terminal backend share, inside console/ only: the backend itself,
// the state its signal handlers and its reader thread may touch, and its terminfo, colour
// and glyph helpers. Nothing outside console/ includes this header: the rest of the program
// knows the backend through terminal.h alone.
//
//   terminal.cpp          start (in named steps), stop, terminalmain
//   terminal_signals.cpp  the signal handlers, the emergency restore, suspending on Ctrl-Z
//   terminal_look.cpp     terminfo strings, colours and glyphs
//   terminal_draw.cpp     drawing the model, scrolls, resizes, the screen left behind
//   terminal_keys.cpp     the reader thread and the key source
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>

#include "console/console.h"
#include "console/keydecode.h"
#include "console/terminal.h"

// curses declares a getch of its own; the console's getch is the one this program uses.
#define NCURSES_NOMACROS
#define getch curses_getch
#include <curses.h>
#undef getch

namespace termback {

// ---- what signal handlers may touch (terminal_signals.cpp) ----------------------------------

// Lock-free atomics: safe in a signal handler, and shared with the reader thread.
extern std::atomic<int> resized;    // SIGWINCH: redraw at the next chance
extern std::atomic<int> stopsig;    // a stop signal (SIGTERM, SIGHUP, ...): leave soon
extern std::atomic<int> active;     // the terminal is ours and must be given back
extern std::atomic<int> suspendreq; // SIGTSTP or Ctrl-Z: give the terminal back and stop

extern struct termios savedin, savedout;
extern bool outseparate; // standard output is another terminal than standard input

// The program's own async-signal-safe cleanup (terminalmain's), or nullptr.
extern void (*leftbehind)();

// Async-signal-safe: the terminal's settings and state put back, once.
void emergencyrestore();
// Async-signal-safe: what the program leaves behind on its way out is removed.
void cleanup();
// The bytes emergencyrestore writes (attributes, scroll region, cursor, the normal screen).
void setrestorebytes(const std::string &s);
void registeratexit(); // once per process: the terminal is restored at exit() too
void installsignals();
void restoresignals();
// A stop signal that the program did not act on in time: the terminal back, and the
// program ended by the signal itself.
[[noreturn]] void endbysignal(int sig);

// Thrown out of the console calls when a stop signal arrived, so that every owner unwinds.
struct termsignal {
  int sig;
};

// ---- terminfo strings, colours and glyphs (terminal_look.cpp) --------------------------------

const char *capstr(const char *name); // the terminal's string for a capability, or nullptr
// A terminfo string as it is to be sent: through tputs, which turns its padding ("$<5>")
// into the delay or the pad characters the terminal needs.
std::string padded(const char *s);
std::string cap(const char *name); // padded(capstr(name))

enum class palette { none, eight, sixteen };

// How a cell's attribute shows on this terminal.
struct look {
  attr_t attrs = A_NORMAL;
  short pair = 0;
  bool blank = false; // text and background alike: the glyph cannot be seen
  // For painting after the program ends: curses colours, -1 for none.
  short fg = -1, bg = -1;
};
look lookof(palette p, uint8_t a);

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
  void droptyped() override;

private:
  // start's steps, in this order (terminal.cpp)
  void chooseglyphs();
  bool savesettings(std::string &err);
  bool openscreen(std::string &err);
  void takeinput();
  void learnterminal();
  std::string lastscreen(); // what stays on the terminal after the program (terminal.cpp)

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
  void startreader();
  void stopreader();
  void reader();
  void deliver(const std::string &codes, const std::u32string &chars);
  bool dropasked(unsigned long &asked);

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
  // droptyped asks the reader to drop what it holds and waits until it has: the reader
  // answers each ask (dropasks) by counting it done (dropsdone).
  std::mutex dropm;
  std::condition_variable dropcv;
  unsigned long dropasks = 0, dropsdone = 0; // guarded by dropm
};

} // namespace termback
