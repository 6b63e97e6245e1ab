// The console: an 80x25 text screen of code page 437 cells with a current window,
// attribute and cursor, and the key queue that getch reads. The model knows nothing of
// terminals; a screen backend draws it and a key source fills the queue.
//
//   window/textcolor/textbackground/textattr/clrscr/gotoxy/wherex/wherey
//                          the classic console calls, 1-based, cursor relative to the window
//   cprintf/putch          output through the character-output rules (bell, BS, LF, CR, wrap, scroll)
//   putglyph/conglyphs     bytes shown as their glyphs, control bytes included (names that
//                          come from outside: they never ring, move the cursor back or break lines)
//   getch/getche/kbhit/cgets key input; an extended key is 0 then its scan code; a typed
//                          character is the byte of its glyph (NOGLYPH where it has none),
//                          and cgets keeps the characters themselves beside the line
//   getchbrk               getch that a Ctrl-C ends (line prompts, questions, pauses)
//   droptypeahead          forget the keys typed and not yet read (before a question whose
//                          Yes replaces or removes a file)
//   shiftflags             bits 0 and 1 set while "both Shift keys" are held (Ctrl-C counts)
//   KB_*, SC_*, KEY_BREAK  the names of the keys the program tells apart
//
// The folder console/ is the layer the rest of the program shows itself through; it uses
// nothing of the program but src/clock.h.
//   console.h/.cpp         this model and the key queue
//   keydecode.h/.cpp       a terminal's key sequences to the codes getch gives
//   terminal.h             the terminal backend (ncursesw) that the full-screen program runs
//                          in; termbackend.h and terminal*.cpp are its parts
//   headless.h/.cpp        the backend of tests: scripted keys, the model read back
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

enum { SCRW = 80, SCRH = 25 };
// The glyph (a small square) that stands for a typed character code page 437 has no glyph
// for: one cell per character, so that the line editor's cursor and Backspace stay right.
enum : uint8_t { NOGLYPH = 0xFE };

struct cell {
  uint8_t ch;
  uint8_t attr;
  bool operator==(const cell &) const = default;
};

struct consolemodel {
  cell cells[SCRH][SCRW];
  int wl = 1, wt = 1, wr = SCRW, wb = SCRH; // current window, screen coordinates
  int cx = 1, cy = 1;                       // cursor, relative to the window
  uint8_t attr = 0x07;
};
extern consolemodel con;

// What draws the model. The model calls these; it never asks anything back.
struct screenbackend {
  virtual ~screenbackend() = default;
  virtual void scrolled(int l, int t, int r, int b) { (void)l, (void)t, (void)r, (void)b; } // cells already moved up one row
  virtual void bell() {}
  virtual void touched() {}  // output happened: draw it soon (rate-limited by the backend)
  virtual void flush() {}    // draw everything now: a blocking key read follows
};

// What feeds the key queue.
struct keysource {
  virtual ~keysource() = default;
  // Deliver pending keys into the queue with keypush/breakpush. With wait, return only once
  // the queue holds a key or a break is pending (a headless source that has run out throws
  // scriptend instead).
  virtual void pump(bool wait) = 0;
  virtual bool polls() const { return false; } // true: shiftflags must call pump(false)
  virtual bool seesshift() const { return false; } // the real Shift keys reach the program
  // Discard the keys typed that have not reached the queue yet (a terminal's input not read,
  // a sequence half decoded); return once they are gone.
  virtual void droptyped() {}
};
struct scriptend {}; // thrown by a headless source that has no more keys

void setscreen(screenbackend *b);   // nullptr: draw nowhere
void setkeys(keysource *k);
screenbackend *currentscreen();

// ---- console calls ----
void window(int left, int top, int right, int bottom);
void textcolor(int c);
void textbackground(int c);
void textattr(int a);
void clrscr();
void gotoxy(int x, int y);
int wherex();
int wherey();
int cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vcprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
int putch(int c);
void putglyph(uint8_t c);
void conglyphs(const char *s, size_t n);
int getch();
int getche();
int kbhit();
// Enter ends the line; Esc or Ctrl-C give it up, which reads as an empty line. Control
// keys are never stored. The line holds one byte per character, its glyph as the screen
// shows it; typed, when given, receives the same line as the file system spells it: every
// character in UTF-8 (the ones with no glyph included) when the locale's character set is
// UTF-8, otherwise the line's bytes.
char *cgets(char *buf, std::string *typed = nullptr);
inline char *cgets(unsigned char *buf, std::string *typed = nullptr) {
  return cgets(reinterpret_cast<char *>(buf), typed);
}

// ---- keys ----
// The codes getch gives: an ordinary key is its byte, an extended key is 0 and then its
// scan code. These are the keys the program tells apart by name.
enum : uint8_t {
  KB_CTRLC = 0x03, // never a key from the terminal: it is delivered as the break
  KB_BS = 0x08,
  KB_ENTER = 0x0D,
  KB_CTRLZ = 0x1A, // suspends the program, unless talk mode takes it as a key
  KB_ESC = 0x1B,
  KB_Y = 'Y', // the answer yes; (k & 0xDF) == KB_Y takes either case
};
// Scan codes of the extended keys.
enum : uint8_t {
  SC_UP = 0x48, SC_DOWN = 0x50, SC_LEFT = 0x4B, SC_RIGHT = 0x4D,
  SC_HOME = 0x47, SC_END = 0x4F, SC_PGUP = 0x49, SC_PGDN = 0x51,
  SC_INS = 0x52, SC_DEL = 0x53, SC_F1 = 0x3B, SC_F10 = 0x44, SC_F11 = 0x85, SC_F12 = 0x86,
  SC_BACKTAB = 0x0F, SC_CTRL2 = 0x03,
};
enum { KEY_BREAK = -1 };
int getchbrk();             // getch, or KEY_BREAK for a Ctrl-C typed after every key read so far
bool readbroken();          // the last cgets or getchbrk was ended by a Ctrl-C
bool linegivenup();         // the last cgets was given up (Esc or Ctrl-C)
// Discards every key typed and not yet read: those in the queue and those the key source
// still holds. A Ctrl-C typed before the call is taken by the next getchbrk.
void droptypeahead();
void keypush(uint8_t c);    // thread-safe
void keypushchar(uint8_t glyph, char32_t ch); // a typed character (above 0x7F) shown as glyph; thread-safe
void breakpush();           // Ctrl-C: counts as both Shift keys held until the next key read
void setshiftstate(int f);  // real Shift keys (bits 0, 1), thread-safe
int shiftflags();           // cheap: no system call
bool keywaiting();          // the queue holds a key (does not pump)
bool keywait(int ms);       // wait up to ms for a key in the queue (for key sources that are threads)
void keyreset();            // empty the queue and clear the flags (tests)
void keysuspend(bool on);   // Ctrl-Z suspends the program (on; talk mode sends it to the peer)
bool suspendkey();
bool shiftvisible();        // the Shift keys themselves can be seen (the Linux console)
const char *ctrlc();        // " (Ctrl-C)" after "both SHIFT keys" where Shift cannot be seen, else ""

// ---- model helpers ----
void conreset();                          // whole-screen window, attribute 7, blank screen
void conputs(const char *s, size_t n);    // write n bytes through the character output
const cell &at(int x, int y);             // screen cell, 1-based
std::string rowtext(int y, int x0 = 1, int x1 = SCRW); // cp437 bytes of a screen row
std::string cp437_utf8(uint8_t c);        // the glyph of a byte, as UTF-8
unsigned cp437_point(uint8_t c);          // the glyph of a byte, as a Unicode code point
std::string utf8(char32_t ch);            // a Unicode character in UTF-8 (nothing for one that is none)
// A typed name (code page 437 bytes, as the screen shows it) as the file system spells it:
// its letters in UTF-8 when the locale's character set is UTF-8, otherwise unchanged.
std::string diskname(const char *name);
// A name from the file system as the screen shows it: in a UTF-8 locale its characters as
// code page 437 bytes ("?" for one that has no glyph there), otherwise unchanged.
std::string screenname(const char *name);
