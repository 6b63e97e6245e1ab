// The bit link: bits on the wires, samples and their agreement, the zero-sample count,
// both breaks, the delta-DSR poll and the idle waits.
#include <gtest/gtest.h>

#include <string>

#include "commands/commands.h"
#include "fakeline.h"
#include "console/console.h"
#include "console/headless.h"
#include "cable/simcable.h"
#include "cable/twowire.h"
#include "link/link.h"
#include "vcalc/vcalc.h"
#include "testutil.h"

namespace {

// One bit as the PC's control writes show it: the pull, then the release.
std::vector<uint8_t> pulls(std::initializer_list<uint8_t> perbit) {
  std::vector<uint8_t> w;
  for (uint8_t p : perbit) w.push_back(p), w.push_back(3);
  return w;
}
std::vector<uint8_t> repeat(std::vector<uint8_t> v, uint8_t first, int times) {
  for (int i = 0; i < times; i++) v.push_back(first), v.push_back(3);
  return v;
}

struct linktest : ::testing::Test {
  headless hd;
};

// ---- bytes on the wires -------------------------------------------------------------------

struct wirecase {
  uint8_t byte;
  std::vector<uint8_t> sendwrites; // control writes of sendbyt: 2 pulls line D (a 1), 1 line R (a 0)
  std::vector<uint8_t> recvwrites; // control writes of recvbyt: the acknowledgment is the other line
};

TEST_F(linktest, BytesOnTheWires) {
  const wirecase cases[] = {
      {0x00, repeat({}, 1, 8), repeat({}, 2, 8)},
      {0xFF, repeat({}, 2, 8), repeat({}, 1, 8)},
      {0x01, repeat(pulls({2}), 1, 7), repeat(pulls({1}), 2, 7)},
      {0xA5, pulls({2, 1, 2, 1, 1, 2, 1, 2}), pulls({1, 2, 1, 2, 2, 1, 2, 1})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.byte));
    peerline calc;
    tilink L(calc);
    L.sendbyt(c.byte);
    EXPECT_EQ(calc.rx, std::vector<uint8_t>{c.byte});
    EXPECT_EQ(calc.writes, c.sendwrites);
    // A peer that answers at once: two samples per bit, two reads each.
    EXPECT_EQ(calc.reads, 8 * 4);

    peerline sender;
    sender.tx = {c.byte};
    tilink L2(sender);
    EXPECT_EQ(L2.recvbyt(), c.byte);
    EXPECT_EQ(sender.writes, c.recvwrites);
    EXPECT_EQ(sender.reads, 2 + 8 * 4); // two reads of the idle link before the sender begins
    EXPECT_EQ(wireof(L2).zcnt, 10000);
  }
}

TEST_F(linktest, SlowPeerAndManyBytes) {
  for (int late : {1, 7, 300}) {
    SCOPED_TRACE(late);
    peerline calc;
    calc.late = late;
    tilink L(calc);
    for (int b = 0; b < 256; b += 17) L.sendbyt(static_cast<uint8_t>(b));
    calc.tx = {0x00, 0x5A, 0xFF, 0x80};
    EXPECT_EQ(L.recvbyt(), 0x00);
    EXPECT_EQ(L.recvbyt(), 0x5A);
    EXPECT_EQ(L.recvbyt(), 0xFF);
    EXPECT_EQ(L.recvbyt(), 0x80);
    std::vector<uint8_t> want;
    for (int b = 0; b < 256; b += 17) want.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(calc.rx, want);
    EXPECT_EQ(wireof(L).zcnt, 10000);
    EXPECT_EQ(calc.idlewaits, 0);
  }
}

TEST_F(linktest, ReceiveThatFindsBothLinesLowReadsAZeroAndPullsD) {
  // First bit: both low, then line R high (the sender released R, the PC still pulls D).
  // The other seven are 1 bits: line D pulled, both low (the PC's acknowledgment on R),
  // then line D released.
  std::vector<uint8_t> r = {ST_BOTHLOW, ST_BOTHLOW, ST_DLOW, ST_DLOW};
  for (int i = 0; i < 7; i++) r.insert(r.end(), {ST_DLOW, ST_DLOW, ST_BOTHLOW, ST_BOTHLOW, ST_RLOW, ST_RLOW});
  scriptline l(r);
  tilink L(l);
  EXPECT_EQ(L.recvbyt(), 0xFE);
  ASSERT_GE(l.writes.size(), 2u);
  EXPECT_EQ(l.writes[0], 2); // a 0 bit is acknowledged on line D
  EXPECT_EQ(l.writes[1], 3);
  EXPECT_EQ(l.writes[2], 1);
  EXPECT_EQ(wireof(L).zcnt, 10000);
}

// ---- getbit ---------------------------------------------------------------------------------

struct samplecase {
  const char *name;
  int16_t zbefore;
  std::vector<uint8_t> reads;
  uint8_t result;
  int16_t zafter;
  size_t used; // status reads taken
};

TEST_F(linktest, SamplesAndTheZeroCount) {
  const samplecase cases[] = {
      {"agreeing reads", 10000, {ST_IDLE, ST_IDLE}, 3, 10000, 2},
      {"line D low", 10000, {ST_DLOW, ST_DLOW}, 1, 10000, 2},
      {"line R low, delta bit ignored", 10000, {ST_RLOW | MSR_DDSR, ST_RLOW}, 2, 10000, 2},
      {"disagreeing reads sample again", 10000, {ST_IDLE, ST_DLOW, ST_DLOW, ST_DLOW}, 1, 10000, 4},
      {"nonzero first read resets the count", 17, {ST_IDLE, ST_IDLE}, 3, 10000, 2},
      {"zero sample counts once", 10000, {ST_BOTHLOW, ST_BOTHLOW}, 0, 9999, 2},
      {"contradicted zero first read still counts", 10000, {ST_BOTHLOW, ST_IDLE, ST_BOTHLOW, ST_BOTHLOW}, 0, 9998, 4},
      {"a zero second read does not count", 10000, {ST_IDLE, ST_BOTHLOW, ST_BOTHLOW, ST_BOTHLOW}, 0, 9999, 4},
      {"after a stuck-low break the count goes negative", 0, {ST_BOTHLOW, ST_BOTHLOW}, 0, -1, 2},
      {"and wraps", -32768, {ST_BOTHLOW, ST_BOTHLOW}, 0, 32767, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    scriptline l(c.reads, 0x77); // the list always suffices
    twowire w(l);
    w.zcnt = c.zbefore;
    EXPECT_EQ(w.getbit(), c.result);
    EXPECT_EQ(w.zcnt, c.zafter);
    EXPECT_EQ(l.pos, c.used);
    EXPECT_TRUE(l.writes.empty());
  }
}

// The samples of the link's own handshake; the sample that breaks is the first of a byte's
// wait, which the link ends with the break.
TEST_F(linktest, ZeroSamplesAddUpAcrossCallsUntilTheStuckLowBreak) {
  scriptline l({}, ST_BOTHLOW);
  screenlink L(l);
  twowire &w = wireof(L);
  w.zcnt = 3;
  EXPECT_EQ(w.getbit(), 0);
  EXPECT_EQ(w.getbit(), 0);
  try {
    L.recvbyt();
    FAIL() << "no break";
  } catch (linebreak &b) {
    EXPECT_EQ(b.kind, BREAK_STUCK);
  }
  EXPECT_EQ(w.stopkind, BREAK_STUCK);
  EXPECT_EQ(w.zcnt, 0);
  EXPECT_EQ(l.pos, 5u); // the breaking sample takes no second read
  EXPECT_EQ(trimmed(2), " break.");
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 3);
}

TEST_F(linktest, AStuckLowBreakAfterABreakNeeds65536ZeroSamples) {
  scriptline l({}, ST_BOTHLOW);
  screenlink L(l);
  twowire &w = wireof(L);
  w.zcnt = 0; // as a stuck-low break leaves it
  for (int i = 0; i < 65535; i++) ASSERT_EQ(w.getbit(), 0) << i;
  EXPECT_EQ(w.zcnt, 1);
  EXPECT_THROW(L.recvbyt(), linebreak);
  EXPECT_EQ(w.zcnt, 0);
}

TEST_F(linktest, ReceiverHoldingBothLinesLowBreaksTheSendAfter10000ZeroSamples) {
  peerline calc;
  calc.holdlow = true;
  screenlink L(calc);
  try {
    L.sendbyt(0x01);
    FAIL() << "no break";
  } catch (linebreak &b) {
    EXPECT_EQ(b.kind, BREAK_STUCK);
  }
  // The acknowledgment (one zero sample, two reads), then 9,999 zero first reads while
  // the PC waits for both lines high: 9,998 full samples and the breaking first read.
  EXPECT_EQ(calc.reads, 2 + 9998 * 2 + 1);
  EXPECT_EQ(wireof(L).zcnt, 0);
  EXPECT_EQ(calc.writes, (std::vector<uint8_t>{2, 3})); // the break writes nothing
  EXPECT_EQ(calc.idlewaits, 0);                          // zero samples never idle
  EXPECT_EQ(trimmed(2), " break.");
}

// ---- the user break -------------------------------------------------------------------------

TEST_F(linktest, UserBreakAtTheNextSample) {
  peerline calc;
  calc.deaf = true; // nothing ever answers
  calc.onread = [](long n) {
    if (n == 100) breakpush();
  };
  screenlink L(calc);
  try {
    L.sendbyt(0xFF);
    FAIL() << "no break";
  } catch (linebreak &b) {
    EXPECT_EQ(b.kind, BREAK_USER);
  }
  EXPECT_EQ(calc.reads, 100); // the 50th sample was the last
  EXPECT_EQ(trimmed(2), " User break.");
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 3);
  EXPECT_EQ(calc.writes, std::vector<uint8_t>{2}); // line D stays pulled
  EXPECT_EQ(wireof(L).zcnt, 10000);
}

TEST_F(linktest, ShiftKeysAreTestedOncePerSample) {
  // Ctrl-C arrives during the first read of a sample whose reads disagree: that sample is
  // still finished, and the break comes with the next one (the first of a byte's wait).
  scriptline l({ST_IDLE, ST_DLOW, ST_DLOW, ST_DLOW});
  l.onread = [](size_t n) {
    if (n == 1) breakpush();
  };
  screenlink L(l);
  EXPECT_EQ(wireof(L).getbit(), 1);
  EXPECT_EQ(trimmed(2), "");
  EXPECT_THROW(L.recvbyt(), linebreak);
  EXPECT_EQ(l.pos, 4u);
  EXPECT_EQ(trimmed(2), " User break.");
}

TEST_F(linktest, RealShiftKeysBreakLikeCtrlC) {
  peerline calc;
  screenlink L(calc);
  setshiftstate(1); // one Shift key: nothing
  calc.tx = {0x42};
  EXPECT_EQ(L.recvbyt(), 0x42);
  setshiftstate(3);
  EXPECT_THROW(L.recvbyt(), linebreak);
  setshiftstate(0);
  EXPECT_EQ(calc.reads, 2 + 32);
}

// ---- bitavail ---------------------------------------------------------------------------------

TEST_F(linktest, BitavailSeesTheLastReleaseOfLineD) {
  struct {
    uint8_t byte;
    int after;     // bitavail right after recvbyt
    uint8_t next;  // a byte the peer then begins
    int begun;     // bitavail once the peer has begun it
  } cases[] = {
      {0x7F, 2, 0x01, 2}, // bit 7 is 0: the PC's own release of line D
      {0x80, 0, 0x02, 0}, // bit 7 is 1; the next byte begins on line R
      {0xFF, 0, 0x03, 2}, // the next byte begins on line D
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.byte));
    peerline calc;
    calc.tx = {c.byte};
    tilink L(calc);
    twowire &w = wireof(L);
    EXPECT_EQ(L.recvbyt(), c.byte);
    EXPECT_EQ(w.bitavail(), c.after);
    EXPECT_EQ(w.bitavail(), 0); // the read cleared it
    calc.tx.push_back(c.next);
    int seen = 0;
    for (int i = 0; i < 5; i++) seen |= w.bitavail(); // the poll of talk mode
    EXPECT_EQ(seen, c.begun);
    EXPECT_EQ(L.recvbyt(), c.next);
  }
}

// ---- idle waits -------------------------------------------------------------------------------

TEST_F(linktest, LongIdleWaitsLetTheBackendBlockAndFlushTheScreen) {
  peerline calc;
  calc.tx = {0x3C};
  calc.startafter = 5000; // the calculator starts only after 5,000 steps
  screenlink L(calc);
  EXPECT_EQ(L.recvbyt(), 0x3C);
  EXPECT_EQ(hd.screen.flushes, 1);
  // 2,500 idle samples; the first 2,048 at full speed, then one wait before each.
  EXPECT_GT(calc.idlewaits, 400);
  EXPECT_LT(calc.idlewaits, 500);
  EXPECT_EQ(wireof(L).zcnt, 10000);
}

TEST_F(linktest, ShortWaitsNeverIdle) {
  peerline calc;
  calc.late = 2000;
  screenlink L(calc);
  L.sendbyt(0x55);
  calc.tx = {0xAA};
  EXPECT_EQ(L.recvbyt(), 0xAA);
  EXPECT_EQ(calc.idlewaits, 0);
  EXPECT_EQ(hd.screen.flushes, 0);
}

// ---- on the simulated cable ----------------------------------------------------------------------

struct simtest : linktest {
  simcable cab;
  screenlink L{cab};
  explicit simtest(std::unique_ptr<peer> p = std::make_unique<vecho>()) : cab(std::move(p)) {}
  vlink &far() { return static_cast<linkpeer &>(cab.peer()).link; }
};

TEST_F(simtest, EveryByteComesBackFromTheEchoPeer) {
  for (int b = 0; b < 256; b++) {
    long r0 = cab.reads;
    L.sendbyt(static_cast<uint8_t>(b));
    ASSERT_EQ(L.recvbyt(), b);
    ASSERT_EQ(cab.reads - r0, 2 * 8 * 4) << b; // two samples a bit, each way
  }
  EXPECT_EQ(wireof(L).zcnt, 10000);
  EXPECT_EQ(far().bytesin, 256);
}

TEST_F(simtest, LinesHeldLowBreakAReceiveAfter10000ZeroSamples) {
  far().faults.hold = PULL_D | PULL_R;
  try {
    L.recvbyt();
    FAIL() << "no break";
  } catch (linebreak &b) {
    EXPECT_EQ(b.kind, BREAK_STUCK);
  }
  // The first zero sample is taken as a 0 bit; 9,999 more while the PC waits for line R.
  EXPECT_EQ(cab.reads, 2 + 9998 * 2 + 1);
  EXPECT_EQ(wireof(L).zcnt, 0);
  EXPECT_EQ(cab.pcpulls(), PULL_D); // the PC's acknowledgment stays pulled
  EXPECT_EQ(trimmed(2), " break.");
}

TEST_F(simtest, BitavailTellsWhenTheEchoBeginsOnLineD) {
  twowire &w = wireof(L);
  auto poll = [&w] {
    int seen = 0;
    for (int i = 0; i < 20; i++) seen |= w.bitavail();
    return seen;
  };
  L.sendbyt(0x81);
  EXPECT_EQ(poll(), 2); // the echo begins its 0x81 on line D
  EXPECT_EQ(L.recvbyt(), 0x81);
  EXPECT_EQ(poll(), 0); // bit 7 was 1: nothing since
  L.sendbyt(0x02);
  EXPECT_EQ(poll(), 0); // begun on line R
  EXPECT_EQ(L.recvbyt(), 0x02);
  EXPECT_EQ(w.bitavail(), 2); // bit 7 was 0: the PC's own release of line D
}

struct calctest : simtest {
  calctest() : simtest(std::make_unique<vcalc>(85)) {}
  vcalc &calc() { return *calcof(cab); }
};

TEST_F(calctest, AFlippedBitShowsAsAChecksumError) {
  calc().link.faults.flipbyte = 5; // the first data byte of the first header
  calc().link.faults.flipbit = 7;
  const std::vector<uint8_t> &hdr = calc().vars.at(0).hdr;
  uint16_t sum = 0;
  for (uint8_t b : hdr) sum = static_cast<uint16_t>(sum + b);
  uint16_t got = static_cast<uint16_t>(sum + ((hdr[0] ^ 0x80) - hdr[0]));
  EXPECT_EQ(L.gethdr().len, hdr.size()); // the PC listens: the calculator sends its memory
  EXPECT_EQ(L.h[0], 0x85);
  EXPECT_EQ(L.h[1], C_VAR);
  EXPECT_EQ(L.h[4], hdr[0] ^ 0x80);
  char want[80];
  snprintf(want, sizeof want, "chksum error, calc=%d, recv=%d", int16_t(got), int16_t(sum));
  bool found = false;
  for (int y = 1; y <= 25; y++) found |= trimmed(y) == want;
  EXPECT_TRUE(found) << want;
}

// ---- the whole program --------------------------------------------------------------------------

TEST(LinkBreak, CtrlCDuringAReceiveGoesBackToTheCommandLoop) {
  headless hd("r\x03" "2");
  tilink L;
  // A device that cannot be opened leaves the link unplugged: nothing ever answers.
  const char *argv[] = {"marqil", "--device=/nonexistent/ttyUSB9"};
  try {
    tistart(2, const_cast<char **>(argv), L);
  } catch (scriptend &) {
  }
  int ready = 0, brk = 0, proto = 0, wait = 0;
  for (int y = 1; y <= 25; y++) {
    std::string t = trimmed(y);
    if (t == " Ready.") ready = y;
    if (t.find("Waiting...") == std::string::npos && t.find(" User break.") != std::string::npos) brk = y;
    if (t == " Protocol set to TI-82.") proto = y;
    if (t.find("Waiting...") != std::string::npos) wait = y;
  }
  ASSERT_GT(wait, 0);
  EXPECT_EQ(brk, wait + 1);
  EXPECT_EQ(trimmed(brk + 1), "");
  EXPECT_EQ(ready, brk + 2); // "\n Ready.\n\r" after the break's "\r\n"
  EXPECT_EQ(proto, ready + 1);
  EXPECT_EQ(L.ctype, 2);
}

} // namespace
