// Talk mode against a peer on a lock-step cable of the test's own: the panes, the echo, the
// orderly exit and the breaks, and how the loop notices that the peer has begun a byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "output.h"
#include "console/console.h"
#include "console/headless.h"
#include "cable/line.h"
#include "testutil.h"
#include "tidef.h"

namespace {

// The far end of the cable: it takes one step each time the PC reads the status register,
// receives every byte the PC sends, and sends the bytes of `out` (an echo peer appends what
// it receives). The status register's delta-DSR bit follows every change of line D.
struct testpeer : linedev {
  enum : uint8_t { PD = 1, PR = 2 }; // the peer's pulls
  std::string out, got;
  bool echo = false;
  // Idle steps before each byte it sends. A sender that pulls again at once after its
  // last acknowledgment never lets the PC see both lines high on two reads in a row.
  long startdelay = 4;
  int stallafter = -1;   // stop answering (lines released) after this many bits it sent
  long quietsteps = 200; // idle steps with no key waiting before onquiet
  std::function<void(testpeer &)> onquiet;      // default: snapshot the screen, hold Shift
  std::function<void(testpeer &)> onreceived;   // after each byte received
  long limit = 400000;   // steps before the test gives up and holds both Shift keys
  bool gaveup = false;

  uint8_t mcr = 3, pulls = 0;
  bool lastd = true, ddsr = false;
  consolemodel snap{};
  bool snapped = false;

  enum { IDLE, RBIT, RREL, SACK, SREL, STALL } st = IDLE;
  int nbit = 0, rbit = 0, sentbits = 0;
  uint8_t cur = 0;
  long waited = 0, quiet = 0, steps = 0;
  bool quieted = false;

  bool pcd() const { return !(mcr & MCR_DTR); }
  bool pcr() const { return !(mcr & MCR_RTS); }
  bool dhigh() const { return !pcd() && !(pulls & PD); }
  bool rhigh() const { return !pcr() && !(pulls & PR); }
  void track() {
    if (dhigh() != lastd) ddsr = true;
    lastd = dhigh();
  }
  void pull(uint8_t p) {
    pulls = p;
    track();
  }

  void setmcr(uint8_t v) override {
    mcr = v;
    track();
  }
  uint8_t getmsr() override {
    step();
    uint8_t v = (dhigh() ? MSR_DSR : 0) | (rhigh() ? MSR_CTS : 0) | (ddsr ? MSR_DDSR : 0);
    ddsr = false;
    return v;
  }

  void step() {
    if (++steps == limit) {
      gaveup = true;
      setshiftstate(3);
    }
    switch (st) {
    case IDLE:
    case RBIT:
      if (pcd() || pcr()) { // the PC offers a bit: acknowledge on the other line
        if (st == IDLE) nbit = 0; // the first bit of a byte
        rbit = pcd() && !pcr();
        pull(rbit ? PR : PD);
        st = RREL;
        quiet = 0;
        return;
      }
      if (st == RBIT) return;
      if (!out.empty() && ++waited > startdelay) {
        waited = 0;
        cur = static_cast<uint8_t>(out[0]);
        out.erase(0, 1);
        nbit = 0;
        offer();
        return;
      }
      if (out.empty() && !keywaiting() && ++quiet == quietsteps && !quieted) {
        quieted = true;
        if (onquiet) onquiet(*this);
        else snapshot(), setshiftstate(3);
      }
      return;
    case RREL: // wait for the PC to release the line of its bit
      if (rbit ? !pcd() : !pcr()) {
        pull(0);
        cur = static_cast<uint8_t>(cur >> 1 | (rbit ? 0x80 : 0));
        if (++nbit == 8) {
          got += static_cast<char>(cur);
          if (echo) out += static_cast<char>(cur);
          nbit = 0;
          st = IDLE;
          if (onreceived) onreceived(*this);
        } else {
          st = RBIT;
        }
      }
      return;
    case SACK: // wait for the PC's acknowledgment: both lines low
      if (!dhigh() && !rhigh()) {
        pull(0);
        st = SREL;
      }
      return;
    case SREL: // wait for the PC to release its acknowledgment
      if (dhigh() && rhigh()) {
        if (++nbit == 8) st = IDLE;
        else offer();
      }
      return;
    case STALL:
      return;
    }
  }
  void offer() {
    if (sentbits++ == stallafter) {
      st = STALL;
      return;
    }
    pull(cur >> nbit & 1 ? PD : PR);
    st = SACK;
  }
  bool sentall() const { return out.empty() && st == IDLE; }
  void snapshot() {
    snap = con;
    snapped = true;
  }
  std::string snaprow(int y) const {
    std::string s;
    for (int x = 1; x <= SCRW; x++) s += static_cast<char>(snap.cells[y - 1][x - 1].ch);
    return s;
  }
};

// A console as the command loop leaves it: banner area, status lines, the work area current
// with its cursor on the last row.
struct talkfixture {
  headless hd;
  testpeer peer;
  linedev *old;
  explicit talkfixture(std::string keys) : hd(std::move(keys)) {
    resetglobals();
    init();
    old = setline(&peer);
    window(1, 2, 80, 23);
    textattr(0x1F);
    clrscr();
    updatestatusline(4, def_sl1, def_sl2);
    textbackground(1);
    textcolor(15);
    for (int i = 1; i <= 21; i++) cprintf(" line %d\r\n", i);
    cprintf(" Ready.");
  }
  ~talkfixture() { setline(old); }
  // Runs talk; the break kind if one was taken, else 0.
  int run() {
    try {
      talk();
    } catch (linebreak &b) {
      return b.kind;
    }
    return 0;
  }
};

// ---- start, turns and orderly exit ---------------------------------------------------------

TEST(Talk, StartShowsPanesAndStatusAndExitClearsWorkArea) {
  talkfixture f("");
  int quiets = 0;
  f.peer.onquiet = [&](testpeer &p) {
    if (quiets++ == 0) { // the panes as the start leaves them; then a key is typed
      p.snapshot();
      p.quieted = false, p.quiet = 0;
      keypush('x');
    } else {
      setshiftstate(3);
    }
  };
  ASSERT_EQ(f.run(), 0);
  ASSERT_TRUE(f.peer.snapped);
  const testpeer &p = f.peer;
  // Fourteen line ends after the message: it stands above the panes, with the earlier text.
  EXPECT_EQ(trim(p.snaprow(8)), " Ready.Talk Started");
  EXPECT_EQ(trim(p.snaprow(7)), " line 21");
  EXPECT_EQ(trim(p.snaprow(2)), " line 16");
  EXPECT_EQ(trim(p.snaprow(24)), " Talk");
  EXPECT_EQ(trim(p.snaprow(25)), " Press both shift keys (Ctrl-C) simultaneously to exit.");
  EXPECT_EQ(p.snap.cells[23][0].attr & 0x70, 0x40);
  EXPECT_EQ(p.snap.cells[24][79].attr & 0x70, 0x40);
  for (int y = 10; y <= 23; y++) {
    EXPECT_EQ(trim(p.snaprow(y)), "") << "row " << y;
    EXPECT_EQ(p.snap.cells[y - 1][40].attr & 0x70, y <= 16 ? 0x30 : 0x20) << "row " << y;
  }
  EXPECT_EQ(p.got, "x");

  // After the exit: the status lines are back, the whole work area is cleared and shows
  // only the closing message, white on blue, and both lines are released.
  EXPECT_EQ(trim(rowtext(2)), "");
  EXPECT_EQ(trim(rowtext(3)), " Ready. [Talk Terminated]");
  for (int y = 4; y <= 23; y++) EXPECT_EQ(trim(rowtext(y)), "") << "row " << y;
  EXPECT_EQ(at(1, 12).attr, 0x1F);
  EXPECT_EQ(at(1, 20).attr, 0x1F);
  EXPECT_EQ(trim(rowtext(24)), "[L]ist files [C]hange Directory  [B]atch Receive");
  EXPECT_EQ(con.wt, 2);
  EXPECT_EQ(con.wb, 23);
  EXPECT_EQ(wherey(), 3);
  EXPECT_EQ(f.peer.mcr, 3);
}

TEST(Talk, ShiftKeysInAnEmptyTurnEndTheMode) {
  talkfixture f("\x03");
  f.peer.quietsteps = 1 << 30; // never: only the held keys end it
  EXPECT_EQ(f.run(), 0);
  EXPECT_EQ(trim(rowtext(3)), " Ready. [Talk Terminated]");
  EXPECT_EQ(f.peer.got, "");
  EXPECT_FALSE(f.peer.gaveup);
}

TEST(Talk, ShiftKeysHeldWithAKeyToSendBreakInsideTheTransfer) {
  // The Ctrl-C reaches the program after the last key has been read: the send of "z" takes
  // the user break at its first sample, and the panes stay as they were.
  talkfixture f("ab\rcz\x03");
  f.peer.echo = true;
  EXPECT_EQ(f.run(), 1);
  EXPECT_EQ(f.peer.got, "ab\rc");
  // Send pane: the echo of each key, and a new line after the carriage return.
  EXPECT_EQ(trim(rowtext(10)), "ab");
  EXPECT_EQ(trim(rowtext(11)), "cz");
  EXPECT_EQ(trim(rowtext(12)), "   User break."); // "\n" keeps the column
  // Receive pane: the bytes as putch shows them; the carriage return gets no line feed, so
  // the "c" that follows overwrites the "a".
  EXPECT_EQ(trim(rowtext(17)), "cb");
  EXPECT_EQ(trim(rowtext(18)), "");
  EXPECT_EQ(at(1, 10).attr, 0x30); // black on cyan
  EXPECT_EQ(at(1, 17).attr, 0x20); // black on green
  // The break leaves the talk status lines and the send pane current.
  EXPECT_EQ(trim(rowtext(24)), " Talk");
  EXPECT_EQ(con.wt, 10);
  EXPECT_EQ(con.wb, 16);
}

TEST(Talk, ShiftKeysHeldWhileReceivingShowTheBreakInTheReceivePane) {
  talkfixture f("");
  f.peer.out = "Q";
  f.peer.stallafter = 3; // three bits, then the peer stops in the middle of its byte
  f.peer.limit = 20000;  // then both Shift keys are held
  EXPECT_EQ(f.run(), 1);
  EXPECT_EQ(trim(rowtext(18)), " User break.");
  EXPECT_EQ(trim(rowtext(17)), "");
  EXPECT_EQ(at(2, 18).attr, 0x20);
  EXPECT_EQ(con.wt, 17);
  EXPECT_EQ(trim(rowtext(24)), " Talk");
}

// ---- the panes scroll on their own ---------------------------------------------------------

TEST(Talk, EachPaneScrollsOnItsOwn) {
  struct scase {
    const char *name;
    std::string keys, peersends;
    std::vector<std::string> sendrows, recvrows; // rows 1-7 of each pane
  };
  const std::vector<std::string> blank(7, "");
  const scase cases[] = {
      {"send pane", "1\r2\r3\r4\r5\r6\r7\r8\r9", "",
       {"3", "4", "5", "6", "7", "8", "9"}, blank},
      {"receive pane", "", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9",
       blank, {"3", "4", "5", "6", "7", "8", "9"}},
      {"both", "a\rb\rc\rd\re\rf\rg\rh", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8",
       {"b", "c", "d", "e", "f", "g", "h"}, {"2", "3", "4", "5", "6", "7", "8"}},
  };
  for (const auto &c : cases) {
    talkfixture f(c.keys);
    f.peer.out = c.peersends;
    EXPECT_EQ(f.run(), 0) << c.name;
    if (!f.peer.snapped) {
      ADD_FAILURE() << c.name << ": the mode did not come to rest";
      continue;
    }
    EXPECT_EQ(f.peer.got, c.keys) << c.name;
    for (int i = 0; i < 7; i++) {
      EXPECT_EQ(trim(f.peer.snaprow(10 + i)), c.sendrows[i]) << c.name << " send row " << i + 1;
      EXPECT_EQ(trim(f.peer.snaprow(17 + i)), c.recvrows[i]) << c.name << " receive row " << i + 1;
    }
    EXPECT_EQ(trim(f.peer.snaprow(8)), " Ready.Talk Started") << c.name; // above the panes
  }
}

TEST(Talk, PanesAreClearedAndPositionsResetAtEveryStart) {
  talkfixture f("hello\rwor\x03");
  f.peer.out = "greetings";
  ASSERT_EQ(f.run(), 1); // broken inside the send of "r": the panes keep their text
  ASSERT_EQ(trim(rowtext(11)), "wor");
  ASSERT_NE(trim(rowtext(17)), "");

  f.hd.keys.script = "k";
  f.hd.keys.pos = 0;
  keyreset();
  f.peer.quieted = false;
  f.peer.quiet = 0;
  f.peer.snapped = false;
  f.peer.got.clear();
  f.peer.out.clear();
  EXPECT_EQ(f.run(), 0);
  ASSERT_TRUE(f.peer.snapped);
  EXPECT_EQ(trim(f.peer.snaprow(10)), "k"); // at column 1, row 1 again
  for (int y = 11; y <= 23; y++) EXPECT_EQ(trim(f.peer.snaprow(y)), "") << "row " << y;
  EXPECT_EQ(f.peer.got, "k");
}

// ---- noticing that the peer has begun a byte -----------------------------------------------

// Bytes that begin on line R (bit 0 clear) must be taken as well as those that begin on
// line D; and after a received byte whose last bit is 0 (the PC's own release of line D
// changes DSR), the loop must not sit in recvbyt waiting for a byte that has not begun:
// a key typed afterwards has to go out.
TEST(Talk, TakesEveryByteThePeerBeginsAndSendsKeysAfterIt) {
  struct dcase {
    const char *name;
    std::string peersends;
  };
  const dcase cases[] = {
      {"begins on line R", "B"},          // 0x42
      {"begins on line D", "C"},          // 0x43
      {"last bit 0, first bit 1", "a"},   // 0x61
      {"last bit 0, first bit 0", "\x10"},
      {"last bit 1", "\xC1"},
      {"several", "Hi!\x80\x7F"},
  };
  for (const auto &c : cases) {
    talkfixture f("");
    f.peer.out = c.peersends;
    f.peer.startdelay = 300; // begun while the loop idles
    bool pushed = false;
    f.peer.onquiet = [&](testpeer &p) {
      if (!pushed) { // every byte is over and nothing has begun: now a key is typed
        pushed = true;
        p.quieted = false;
        p.quiet = 0;
        keypush('k');
      } else {
        p.snapshot();
        setshiftstate(3);
      }
    };
    EXPECT_EQ(f.run(), 0) << c.name;
    EXPECT_FALSE(f.peer.gaveup) << c.name;
    EXPECT_TRUE(f.peer.sentall()) << c.name << ": the peer's bytes were not all taken";
    EXPECT_EQ(f.peer.got, "k") << c.name << ": the typed key was not sent";
    if (!f.peer.snapped) {
      ADD_FAILURE() << c.name << ": the mode did not come to rest";
      continue;
    }
    std::string shown = f.peer.snaprow(17).substr(0, c.peersends.size());
    EXPECT_EQ(shown, c.peersends) << c.name;
  }
}

TEST(Talk, AKeyWaitsWhileThePeerIsInTheMiddleOfAByte) {
  // The key is queued before the first turn, and the peer begins its byte at the first
  // sample: the key goes out after that byte, and neither is lost.
  talkfixture f("");
  f.peer.out = "P";
  keypush('K');
  f.peer.startdelay = 0;
  EXPECT_EQ(f.run(), 0);
  EXPECT_FALSE(f.peer.gaveup);
  EXPECT_EQ(f.peer.got, "K");
  EXPECT_TRUE(f.peer.sentall());
  ASSERT_TRUE(f.peer.snapped);
  EXPECT_EQ(f.peer.snaprow(17)[0], 'P');
  EXPECT_EQ(f.peer.snaprow(10)[0], 'K');
}

} // namespace
