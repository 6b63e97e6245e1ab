// The T command, talk mode: the link as a raw two-way keyboard terminal. Every key typed is
// sent as one byte and echoed in the send pane; every byte the peer sends is shown in the
// receive pane. The peer is another PC that may type at the same instant, or leave: talk
// outlives both.
#include "commands/talk.h"

#include "commands/commands.h"

#include <unistd.h>

#include <algorithm>
#include <random>

#include "output.h"
#include "clock.h"
#include "console/console.h"
#include "link/link.h"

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

// Reads of the lines by the far end, after a byte sent to it, in which it begins its own byte
// if it has one to send (its loop looks once a turn; see myturn).
constexpr unsigned long YIELD_READS = 64;

constexpr int CR = 0x0D, LF = 0x0A;

// Ctrl-Z is a key for the peer while talk mode runs, however it ends.
struct suspendoff {
  suspendoff() { keysuspend(false); }
  ~suspendoff() { keysuspend(true); }
};

// Drops the keys typed so far, so that none of them is sent late or, once talk has ended,
// read as a command. True when a Ctrl-C came among them (it is taken by the read here).
bool dropkeys() {
  bool brk = false;
  while (kbhit())
    if (getchbrk() == KEY_BREAK) brk = true;
  return brk || (shiftflags() & 3) == 3;
}

// The time of this end's own after a collision, so that the two ends, which met at the same
// instant, do not offer again at the same instant.
// Where talk stands between turns.
struct talker {
  tilink &l;
  const talktiming &times;
  std::minstd_rand rng{static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(nowms())};

  int sx = 1, sy = 1, rx = 1, ry = 1; // the send and receive positions
  int pending = -1;     // the key being offered, until the peer takes it or it is dropped
  long since = 0;       // when that key began to wait
  long heard = -1;      // when the peer's last byte came in (-1: none yet)
  long sent = -1;       // when this end's last byte went out
  long retryat = 0;     // after a collision: the key is offered again from then on
  bool settling = false; // after a collision: the peer still pulls its line ...
  long settleuntil = 0;  // ... until then, or until the lines read idle
  bool lastcr = false;   // the last byte shown was a carriage return
  bool heardsince = false; // a byte came in since this end's last byte went out
  unsigned long farmark = 0; // the far end's reads of the lines when it went out

  // This end's turn: not right after a byte sent to an end that talks too, unless that end
  // has had its turn since: its byte begins meanwhile, and the two take turns instead of
  // meeting. It has had its chance once it has read the lines YIELD_READS times without
  // beginning one (or, if it is not running, after yieldms).
  long backoff() {
    long most = std::max(times.backoffms, 1L);
    return std::uniform_int_distribution<long>(1, most)(rng);
  }

  bool myturn(long now) {
    if (sent < 0 || heard < 0 || heardsince) return true;
    if (sent - heard >= times.activems) return true;
    if (now - sent >= times.yieldms || l.farreads() - farmark >= YIELD_READS) return true;
    l.rest(); // the far end gets the core
    return false;
  }

  void offer() {
    switch (l.trysendbyt(static_cast<uint8_t>(pending), times.ackms)) {
    case BYTE_DONE: {
      if (pending == CR) { // the echo moves to the start of the next line
        sendpane.select();
        gotoxy(sx, sy);
        cprintf("\n");
        sx = wherex(), sy = wherey();
      }
      pending = -1;
      sent = nowms();
      farmark = l.farreads();
      heardsince = false;
      return;
    }
    case BYTE_NOANSWER: {
      long now = nowms();
      if (now - std::max(since, heard) >= times.giveupms) return dropkey();
      // Met a byte the peer began, or nobody took it yet: the peer lets go of its line as
      // this end did. A receiver that took some of the bits drops them once the sender has
      // made no move for bitms; then each end waits a time of its own, and the first to
      // offer again is received by the other.
      settling = true;
      settleuntil = now + times.ackms;
      retryat = now + times.bitms + backoff();
      return;
    }
    case BYTE_PEERFIRST: return; // its byte is taken first
    case BYTE_STOPPED: return;   // (trysendbyt throws the break first)
    }
  }

  // Nobody took the key: one line in the send pane says so, and the keys typed while it
  // waited go with it.
  void dropkey() {
    pending = -1;
    sendpane.select();
    gotoxy(sx, sy);
    if (sx != 1) cprintf("\r\n");
    long ms = times.giveupms;
    const char *unit = ms % 1000 == 0 ? "s" : "ms";
    if (ms % 1000 == 0) ms /= 1000;
    cprintf(" No answer from the other end for %ld %s: key dropped. \r\n", ms, unit);
    sx = wherex(), sy = wherey();
    if (dropkeys()) throw linebreak{BREAK_USER}; // a Ctrl-C among them still ends talk
  }

  // A byte from the peer, shown in the receive pane. A carriage return starts a new line,
  // as in the send pane; a line feed right after it adds nothing, so a peer that ends its
  // lines with both shows them the same.
  void take() {
    receivepane.select();
    gotoxy(rx, ry);
    int c = l.tryrecvbyt(times.bitms);
    if (c < 0) return; // cut off: its sender gave it up
    heard = nowms();
    heardsince = true;
    if (c == CR) cprintf("\r\n");
    else if (!(c == LF && lastcr)) putch(c);
    lastcr = c == CR;
    rx = wherex(), ry = wherey();
  }

  // One turn: a key to offer, or the peer's byte to take, at most one of each; true when
  // something moved.
  bool turn() {
    long now = nowms();
    bool began = l.peerbegan();
    if (settling) {
      if (!began || now >= settleuntil) settling = false;
      else return false; // the peer's line is still the one of the collision
    }
    bool moved = false;
    if (!began && now >= retryat && myturn(now)) {
      if (pending < 0 && kbhit()) {
        // A Ctrl-C typed after the keys read so far ends talk here, where a plain key read
        // would forget it.
        int c = getchbrk();
        if (c == KEY_BREAK) throw linebreak{BREAK_USER};
        sendpane.select();
        gotoxy(sx, sy);
        putch(c); // the echo
        pending = c;
        sx = wherex(), sy = wherey();
        since = nowms();
      }
      if (pending >= 0) {
        offer();
        moved = true;
        began = !settling && l.peerbegan();
      }
    }
    if (began) {
      take();
      moved = true;
    }
    return moved;
  }
};

} // namespace

void talk(cmdenv &e) {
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
  e.link.release();
  talker t{e.link, e.talktimes};
  unsigned idle = 0;
  int brk = 0;

  // Both Shift keys (Ctrl-C) end talk at the end of a turn, or inside a byte on its way: one
  // break ends it, with its usual end, whatever the peer does.
  try {
    for (;;) {
      if (t.turn()) idle = 0;
      else if (++idle >= IDLE_TURNS) e.link.rest();
      if ((shiftflags() & 3) == 3) break;
    }
  } catch (linebreak &b) {
    brk = b.kind;
  }

  updatestatusline(4, def_sl1, statusline2(e.link.ctype));
  textcolor(15);
  textbackground(1);
  clrscr();
  e.link.release();
  dropkeys(); // typed before talk ended: not commands
  cprintf(" \r\n Ready. [Talk Terminated] \r\n");
  if (brk == 2) cprintf(" The lines stayed low: the link broke. \r\n");
  if (brk == 3) cprintf(" %s. \r\n", e.link.lostwhy().c_str());
}
