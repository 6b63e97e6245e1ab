// Talk mode: the link as a raw two-way keyboard terminal. Every key typed is sent as one
// byte and echoed in the send pane; every byte the peer sends is shown in the receive pane.
#include "output.h"
#include "console/console.h"
#include "cable/bytecable.h"
#include "cable/line.h"
#include "tidef.h"

namespace {

// The two panes: screen windows, and their backgrounds.
struct pane {
  int top, bottom, bg;
  void select() const {
    window(1, top, 80, bottom);
    textbackground(bg);
  }
};
constexpr pane sendpane{10, 16, 3};    // cyan: what is typed
constexpr pane receivepane{17, 23, 2}; // green: what arrives

// After this many turns in a row with nothing to send or take, the loop lets the line
// backend sleep between turns, so that an idle talk does not burn a core.
constexpr unsigned IDLE_TURNS = 256;

// Has the peer begun a byte? Between bytes the PC pulls neither line (sendbyt and recvbyt
// both end by releasing), so a line that reads low now is pulled by the peer: the first bit
// of its byte, on line D for a 1 or on line R for a 0. The delta-DSR bit is read (and so
// cleared) as before, but it does not decide: it misses a byte that begins on line R, and
// it is set by the PC's own release of line D at the end of a received 0 bit.
bool peerbegan() {
  if (bytecableon()) return bitavail() != 0; // a whole byte has come in
  (void)bitavail();
  return ((getmsr() >> 4) & 3) != 3;
}

// Ctrl-Z is a key for the peer while talk mode runs, however it ends.
struct suspendoff {
  suspendoff() { keysuspend(false); }
  ~suspendoff() { keysuspend(true); }
};

} // namespace

void talk() {
  suspendoff keys;
  cprintf("Talk Started\r\n");
  for (int i = 0; i < 14; i++) cprintf("\r\n");
  std::string hint = std::string(" Press both shift keys") + ctrlc() + " simultaneously to exit. ";
  updatestatusline(4, " Talk ", hint.c_str());
  receivepane.select();
  clrscr();
  sendpane.select();
  clrscr();
  textcolor(0);
  // A break in an earlier transfer may have left a line pulled; the first turn must see
  // only the peer's pulls.
  setmcr(3);
  int sx = 1, sy = 1, rx = 1, ry = 1;
  unsigned idle = 0;

  for (;;) {
    bool busy = false;
    // A key waits while the peer is in the middle of a byte: sending now would pull a line
    // under the peer's bit, and both bytes would be lost.
    if (kbhit() && !peerbegan()) {
      sendpane.select();
      gotoxy(sx, sy);
      int c = getche();
      sendbyt(static_cast<uint8_t>(c));
      if (c == 0x0D) cprintf("\n");
      sx = wherex(), sy = wherey();
      busy = true;
    }
    if (peerbegan()) {
      receivepane.select();
      gotoxy(rx, ry);
      putch(recvbyt());
      rx = wherex(), ry = wherey();
      busy = true;
    }
    if ((shiftflags() & 3) == 3) break;
    if (busy) idle = 0;
    else if (++idle >= IDLE_TURNS) lineidle();
  }

  updatestatusline(4, def_sl1, def_sl2);
  textcolor(15);
  textbackground(1);
  clrscr();
  setmcr(3);
  cprintf(" \r\n Ready. [Talk Terminated] \r\n");
}
