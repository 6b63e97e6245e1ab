// Talk mode against a peer on a lock-step cable of the test's own: the panes, the echo, the
// orderly exit and the breaks, and how the loop notices that the peer has begun a byte; a
// peer that leaves, stops in the middle of a byte or begins one at the same instant as the
// PC; and the whole program's command loop after talk, on a cable nobody else holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "output.h"
#include "console/console.h"
#include "console/headless.h"
#include "cable/line.h"
#include "calcproc.h"
#include "clock.h"
#include "link/link.h"
#include "options.h"
#include "testutil.h"
#include "commands/commands.h"
#include "commands/talk.h"
#include "cable/bytecable.h"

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
  long stallms = -1;     // ... for this long, then give the byte up and listen (-1: for ever)
  bool deaf = false;     // takes no bit the PC offers (a PC that has left talk)
  bool collide = false;  // begins its next byte at the step it sees the PC's first pull, as a
                         // second PC that began at the same instant would (then plain again)
  std::function<void(testpeer &)> onpcpull;     // at the first step that sees the PC pull a line
  std::function<void(testpeer &)> onstep;       // at every step
  long quietsteps = 200; // idle steps with no key waiting before onquiet
  std::function<void(testpeer &)> onquiet;      // default: snapshot the screen, hold Shift
  std::function<void(testpeer &)> onreceived;   // after each byte received
  long limit = 400000;   // steps before the test gives up and holds both Shift keys
  long limitms = 20000;  // the same after this long (a test whose waits for the peer spin)
  long firststep = -1;
  bool gaveup = false;

  uint8_t mcr = 3, pulls = 0;
  bool lastd = true, ddsr = false;
  consolemodel snap{};
  bool snapped = false;

  enum { IDLE, RBIT, RREL, SACK, SREL, STALL } st = IDLE;
  int nbit = 0, rbit = 0, sentbits = 0;
  uint8_t cur = 0;
  long waited = 0, quiet = 0, steps = 0, stalledat = 0;
  bool quieted = false, pcpulled = false;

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
    if (onstep) onstep(*this);
    if (firststep < 0) firststep = nowms();
    if (++steps == limit || (!gaveup && (steps & 1023) == 0 && nowms() - firststep > limitms)) {
      gaveup = true;
      setshiftstate(3);
    }
    if ((pcd() || pcr()) && !pcpulled) {
      pcpulled = true;
      if (onpcpull) onpcpull(*this);
    }
    switch (st) {
    case IDLE:
    case RBIT:
      if (st == IDLE && collide && (pcd() || pcr()) && !out.empty()) {
        collide = false;
        cur = static_cast<uint8_t>(out[0]);
        out.erase(0, 1);
        nbit = 0;
        offer();
        return;
      }
      if ((pcd() || pcr()) && deaf) {
        quiet = 0;
        return;
      }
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
          waited = 0; // its own byte waits as long after one received as after one sent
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
      if (stallms >= 0 && nowms() - stalledat >= stallms) st = IDLE; // its byte given up
      return;
    }
  }
  void offer() {
    if (sentbits++ == stallafter) {
      st = STALL;
      stalledat = nowms();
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
// with its cursor on the last row; a link on the peer's cable as the full-screen program
// makes it, and what talk works on.
struct talkfixture {
  headless hd;
  testpeer peer;
  screenlink L{peer};
  options o;
  cmdenv e{L, o};
  explicit talkfixture(std::string keys) : hd(std::move(keys)) {
    window(1, 2, 80, 23);
    textattr(0x1F);
    clrscr();
    updatestatusline(4, def_sl1, def_sl2);
    textbackground(1);
    textcolor(15);
    for (int i = 1; i <= 21; i++) cprintf(" line %d\r\n", i);
    cprintf(" Ready.");
  }
  // Runs talk; the break kind if one was taken, else 0.
  int run() {
    try {
      talk(e);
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

// Talk's waits for the far end, short, so that a peer that never answers is given up soon.
void shorten(talkfixture &f) {
  f.e.talktimes.ackms = 20;
  f.e.talktimes.bitms = 20;
  f.e.talktimes.backoffms = 10;
  f.e.talktimes.giveupms = 200;
}

// One break (Ctrl-C, or both Shift keys) ends talk with its usual end wherever it comes, in
// the middle of a byte too; the keys still queued go with it, so that none runs as a command.
TEST(Talk, OneBreakEndsTalkWithItsUsualEndWhereverItComes) {
  struct bcase {
    const char *name;
    std::string keys;
    std::function<void(testpeer &)> setup;
    std::string got; // what the peer received
  };
  const bcase cases[] = {
      // The Ctrl-C reaches the program after the last key has been read: the send of "z"
      // takes it at its first sample.
      {"with a key to send", "ab\rcz\x03", [](testpeer &p) { p.echo = true; }, "ab\rc"},
      // The peer takes no bit (it has left talk): the break comes while the PC pulls the
      // first line of "k", and two keys typed meanwhile wait in the queue.
      {"inside a key nobody takes", "k",
       [](testpeer &p) {
         p.deaf = true;
         p.onpcpull = [](testpeer &) {
           keypush('l');
           keypush('q');
           breakpush();
         };
       },
       ""},
      // The peer stops after three bits of its byte, then both Shift keys are held.
      {"inside a byte that stops halfway", "",
       [](testpeer &p) {
         p.out = "Q";
         p.stallafter = 3;
         p.limit = 20000;
       },
       ""},
  };
  for (const auto &c : cases) {
    talkfixture f(c.keys);
    c.setup(f.peer);
    EXPECT_EQ(f.run(), 0) << c.name << ": the break left talk without its end";
    EXPECT_EQ(f.peer.got, c.got) << c.name;
    EXPECT_EQ(trim(rowtext(3)), " Ready. [Talk Terminated]") << c.name;
    for (int y = 10; y <= 23; y++) EXPECT_EQ(trim(rowtext(y)), "") << c.name << " row " << y;
    EXPECT_EQ(trim(rowtext(24)), "[L]ist files [C]hange Directory  [B]atch Receive") << c.name;
    EXPECT_EQ(at(1, 24).attr & 0x70, 0x40) << c.name;
    EXPECT_EQ(con.wt, 2) << c.name;
    EXPECT_EQ(con.wb, 23) << c.name;
    EXPECT_EQ(f.peer.mcr, 3) << c.name << ": a line is still pulled";
    EXPECT_FALSE(kbhit()) << c.name << ": keys typed during talk are left for the command loop";
  }
}

// ---- the peer's Enter ------------------------------------------------------------------------

// A carriage return from the peer starts a new line in the receive pane, as the typed one
// does in the send pane; a line feed right after it adds nothing, one on its own moves down.
TEST(Talk, ThePeersCarriageReturnStartsANewLine) {
  struct ccase {
    const char *name;
    std::string keys, peersends;
    std::vector<std::string> recvrows; // from the receive pane's first row
  };
  const ccase cases[] = {
      {"a bare carriage return", "", "hi from B\rxy", {"hi from B", "xy", ""}},
      {"carriage return, line feed", "", "ab\r\ncd\r\n", {"ab", "cd", ""}},
      {"two carriage returns", "", "ab\r\rcd", {"ab", "", "cd"}},
      {"a line feed on its own", "", "ab\ncd", {"ab", "  cd", ""}},
      {"the echo of typed lines", "hi from A\rxy", "", {"hi from A", "xy", ""}},
  };
  for (const auto &c : cases) {
    talkfixture f(c.keys);
    f.peer.out = c.peersends;
    f.peer.echo = !c.keys.empty();
    EXPECT_EQ(f.run(), 0) << c.name;
    if (!f.peer.snapped) {
      ADD_FAILURE() << c.name << ": the mode did not come to rest";
      continue;
    }
    for (size_t i = 0; i < c.recvrows.size(); i++)
      EXPECT_EQ(trim(f.peer.snaprow(17 + static_cast<int>(i))), c.recvrows[i])
          << c.name << " receive row " << i + 1;
    if (!c.keys.empty()) { // the send pane shows the same lines
      EXPECT_EQ(trim(f.peer.snaprow(10)), c.recvrows[0]) << c.name;
      EXPECT_EQ(trim(f.peer.snaprow(11)), c.recvrows[1]) << c.name;
    }
  }
}

// ---- a peer that has gone, stops, or begins at the same instant ------------------------------

// A byte cable whose far end takes nothing until it is told to: every put times out. The
// loop asks it at every turn whether a byte came in, which is when onlook runs.
struct deafbytes : bytecable {
  bool deaf = true;
  std::string got;
  std::function<void(deafbytes &)> onlook;
  tried put(uint8_t b) override {
    if (deaf) return tried::timeout;
    got += static_cast<char>(b);
    return tried::done;
  }
  tried get(uint8_t &) override { return tried::timeout; }
  bool waiting() override {
    if (onlook) onlook(*this);
    return false;
  }
  std::string name() const override { return "a cable nobody answers"; }
  std::string lostwhy() const override { return ""; }
};

// A key that no peer takes is given up after a while: one line in the send pane says so, the
// keys typed meanwhile are dropped, and talk goes on: the next key goes out once the peer
// answers again. On the two wires and on a byte cable.
TEST(Talk, AKeyNoPeerTakesIsDroppedWithOneLineAndTalkGoesOn) {
  const char *dropped = " No answer from the other end for 200 ms: key dropped.";
  for (bool bytes : {false, true}) {
    const char *name = bytes ? "a byte cable" : "two wires";
    talkfixture f("hello");
    shorten(f);
    consolemodel snap{};
    bool snapped = false, pushed = false;
    deafbytes *cable = nullptr;
    // Looked at by the far end at each of its steps: once the line is shown and no key
    // waits, the far end answers again and a key is typed; once it has that key, the screen
    // is kept and talk ends.
    auto look = [&] {
      const std::string &got = bytes ? cable->got : f.peer.got;
      if (!pushed && shows(dropped) && !keywaiting()) {
        pushed = true;
        if (bytes) cable->deaf = false;
        else f.peer.deaf = false;
        keypush('k');
      } else if (pushed && got == "k" && !snapped) {
        snap = con, snapped = true;
        setshiftstate(3);
      }
    };
    if (bytes) {
      auto c = std::make_unique<deafbytes>();
      cable = c.get();
      c->onlook = [&](deafbytes &) { look(); };
      f.L.settransport(std::make_unique<bytelink>(std::move(c)));
    } else {
      f.peer.deaf = true;
      f.peer.limit = 1L << 40;
      f.peer.quietsteps = 1L << 40;
      f.peer.onstep = [&](testpeer &) { look(); };
    }
    EXPECT_EQ(f.run(), 0) << name;
    std::string got = bytes ? cable->got : f.peer.got;
    ASSERT_TRUE(snapped) << name << ": the mode did not come to rest";
    auto row = [&](int y) {
      std::string r;
      for (int x = 0; x < SCRW; x++) r += static_cast<char>(snap.cells[y - 1][x].ch);
      return trim(r);
    };
    EXPECT_EQ(row(10), "h") << name;
    EXPECT_EQ(row(11), dropped) << name;
    EXPECT_EQ(row(12), "k") << name << ": the keys typed meanwhile were not dropped";
    EXPECT_EQ(row(13), "") << name;
    EXPECT_EQ(got, "k") << name;
    EXPECT_EQ(row(24), " Talk") << name;
  }
}

// A byte whose sender stops halfway (and then gives it up) is dropped, not shown, and does
// not hold up the keys typed after it.
TEST(Talk, AByteItsSenderGivesUpHalfwayIsDroppedAndTalkGoesOn) {
  talkfixture f("");
  shorten(f);
  f.peer.out = "Q";
  f.peer.stallafter = 3;
  f.peer.stallms = 60; // longer than the PC waits for its next bit
  f.peer.limit = 1L << 40;
  bool pushed = false;
  f.peer.onquiet = [&](testpeer &p) {
    if (!pushed) {
      pushed = true;
      p.quieted = false, p.quiet = 0;
      keypush('k');
    } else {
      p.snapshot();
      setshiftstate(3);
    }
  };
  EXPECT_EQ(f.run(), 0);
  ASSERT_TRUE(f.peer.snapped);
  EXPECT_EQ(f.peer.got, "k");
  EXPECT_EQ(trim(f.peer.snaprow(17)), "") << "a byte of three bits was shown";
  EXPECT_EQ(trim(f.peer.snaprow(10)), "k");
}

// A peer that begins a byte at the instant the PC begins one (as a second PC typing at the
// same time does) and never gives up its own: neither waits for ever, the PC's key still goes
// out, and the peer's byte is taken whole when the two met on their first bit (on the same
// line), or else dropped, never shown wrong.
TEST(Talk, APeerThatBeginsAByteAtTheSameInstantHoldsNothingUp) {
  struct mcase {
    const char *name;
    std::string key, peer;
    bool peershown; // the peer's byte arrives whole
  };
  const mcase cases[] = {
      {"both pull line D", "A", "C", true},  // 0x41, 0x43: a 1 bit first
      {"both pull line R", "B", "D", true},  // 0x42, 0x44: a 0 bit first
      {"different lines, then the same", "A", "B", false},
      {"different lines, then the same, the other way", "B", "A", false},
  };
  for (const auto &c : cases) {
    talkfixture f(c.key);
    shorten(f);
    f.peer.out = c.peer;
    f.peer.collide = true;
    f.peer.limit = 1L << 40;
    f.peer.quietsteps = 1L << 40;
    f.peer.onreceived = [](testpeer &p) { // the key arrived: the screen is kept, talk ends
      p.snapshot();
      setshiftstate(3);
    };
    EXPECT_EQ(f.run(), 0) << c.name;
    ASSERT_TRUE(f.peer.snapped) << c.name << ": the mode did not come to rest";
    EXPECT_FALSE(f.peer.gaveup) << c.name;
    EXPECT_EQ(f.peer.got, c.key) << c.name;
    std::string shown = trim(f.peer.snaprow(17));
    if (c.peershown) EXPECT_EQ(shown, c.peer) << c.name;
    else EXPECT_TRUE(shown.empty() || shown == c.peer) << c.name << ": shown " << shown;
  }
}

// ---- the command loop after talk ---------------------------------------------------------------

// The far end has left talk (nobody holds the other end of the cable): the key typed waits,
// is given up (after the program's own times), and the keys typed meanwhile (among them H and
// Q) never run as commands; one Ctrl-C ends talk with its usual end.
TEST(Talk, KeysTypedWhileAByteWaitedNeverRunAsCommands) {
  calcproc::scratch dir;
  std::string cable = dir.path("cable"), arg = "--cable=" + cable;
  headless hd("tlhq\x03");
  int status;
  {
    // Holds both Shift keys once the lines have stood still for 10 s: on a program that
    // waits for ever, what the queued keys do next is seen instead of a hang.
    std::string e;
    ASSERT_TRUE(cablefile::open(cable, e)) << e; // made, and left: nobody at either end
    calcproc::watchdog dog(10000, cable);
    status = runprogram({arg.c_str()});
  }
  EXPECT_EQ(status, -1) << "the program ended (Q ran as a command)\n" << screen();
  EXPECT_TRUE(shows(" Ready. [Talk Terminated]")) << screen();
  EXPECT_EQ(trim(rowtext(24)), "[L]ist files [C]hange Directory  [B]atch Receive") << screen();
  EXPECT_FALSE(shows("Thank you")) << screen();
  EXPECT_FALSE(shows("Usage")) << screen();
  EXPECT_TRUE(hd.keys.done());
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
  talkfixture f("hello\rwor");
  f.peer.out = "greetings";
  ASSERT_EQ(f.run(), 0);
  ASSERT_TRUE(f.peer.snapped);
  ASSERT_EQ(trim(f.peer.snaprow(11)), "wor"); // the panes held text when this talk ended
  ASSERT_NE(trim(f.peer.snaprow(17)), "");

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
