// The virtual calculator: its bit level against a small PC-side driver of this test (bits on
// the wires, late answers, a line held low, dropped and flipped bits, silence), and its
// packet exchanges against the PC's own link procedures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/console.h"
#include "platform/headless.h"
#include "platform/simcable.h"
#include "platform/vcalc.h"
#include "tidef.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- a PC end of the cable, written for this test -------------------------------------

// The handshake from the PC's end, with a limit on every wait so that a hung link fails the
// test instead of hanging it.
struct driver {
  simcable &c;
  long limit = 20000;   // reads one wait may take
  std::string wires;    // the line that carried each bit received: D for a 1, R for a 0
  explicit driver(simcable &line) : c(line) {}

  int sample() {
    for (int i = 0; i < 1000; i++) {
      int a = c.getmsr() >> 4 & 3;
      if ((c.getmsr() >> 4 & 3) == a) return a;
    }
    return -1;
  }
  template <class F> int waitfor(F done) {
    for (long end = c.reads + limit; c.reads < end;) {
      int s = sample();
      if (s >= 0 && done(s)) return s;
    }
    return -1;
  }
  bool sendbyte(uint8_t b) {
    for (int i = 0; i < 8; i++, b >>= 1) {
      c.setmcr(b & 1 ? 2 : 1);
      if (waitfor([](int s) { return s == 0; }) < 0) return false;
      c.setmcr(3);
      if (waitfor([](int s) { return s == 3; }) < 0) return false;
    }
    return true;
  }
  int recvbyte() {
    int v = 0;
    for (int m = 1; m < 0x100; m <<= 1) {
      int s = waitfor([](int s) { return s != 3; });
      if (s < 0) return -1;
      int watch;
      if (s == 1) {
        v |= m, c.setmcr(1), watch = 2, wires += 'D';
      } else {
        c.setmcr(2), watch = 1, wires += 'R';
      }
      if (waitfor([watch](int s) { return (s & watch) != 0; }) < 0) return -1;
      c.setmcr(3);
    }
    return v;
  }
};

// A cable with the echo peer or a calculator at its far end.
struct bench {
  simcable line;
  driver pc{line};
  explicit bench(std::unique_ptr<peer> p) : line(std::move(p)) { line.setmcr(3); }
  linkpeer &far() { return static_cast<linkpeer &>(line.peer()); }
  vlink &link() { return far().link; }
};
std::unique_ptr<peer> echo() { return std::make_unique<vecho>(); }

// ---- bits and bytes -------------------------------------------------------------------

TEST(VcalcLink, EchoesBytesWithTheirBitsOnTheRightLines) {
  struct row { uint8_t b; const char *wires; };
  const row rows[] = {{0x00, "RRRRRRRR"}, {0xFF, "DDDDDDDD"}, {0x01, "DRRRRRRR"}, {0xA5, "DRDRRDRD"}};
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.b));
    bench t(echo());
    ASSERT_TRUE(t.pc.sendbyte(r.b));
    EXPECT_EQ(t.pc.recvbyte(), r.b);
    EXPECT_EQ(t.pc.wires, r.wires);
    EXPECT_EQ(t.line.farpulls(), 0);
  }
}

TEST(VcalcLink, AcknowledgesEachBitOnTheOtherLineAndReleasesAfterTheSender) {
  bench t(echo());
  t.line.setmcr(2); // a 1 bit offered on D
  EXPECT_EQ(t.pc.sample(), 0);
  EXPECT_EQ(t.line.farpulls(), PULL_R);
  t.line.setmcr(3);
  EXPECT_EQ(t.pc.sample(), 3);
  EXPECT_EQ(t.line.farpulls(), 0);
  t.line.setmcr(1); // a 0 bit offered on R
  EXPECT_EQ(t.pc.sample(), 0);
  EXPECT_EQ(t.line.farpulls(), PULL_D);
  t.line.setmcr(3);
  EXPECT_EQ(t.pc.sample(), 3);
}

TEST(VcalcLink, AnAtOnceAnswerCostsTwoSamplesABit) {
  bench t(echo());
  long r0 = t.line.reads;
  ASSERT_TRUE(t.pc.sendbyte(0x5A));
  EXPECT_EQ(t.line.reads - r0, 8 * 2 * 2);
  r0 = t.line.reads;
  EXPECT_EQ(t.pc.recvbyte(), 0x5A);
  // The echo first waits for the link to read idle twice; then two samples a bit.
  EXPECT_LE(t.line.reads - r0, 8 * 2 * 2 + 2);
}

TEST(VcalcLink, AnswersLateByTheStepsItIsTold) {
  for (int late : {1, 5, 40}) {
    SCOPED_TRACE(late);
    bench t(echo());
    t.link().faults.late = late;
    t.line.setmcr(2);
    for (int i = 0; i < late; i++) ASSERT_EQ(t.line.getmsr() >> 4 & 3, 1) << "read " << i;
    EXPECT_EQ(t.line.getmsr() >> 4 & 3, 0);
    t.line.setmcr(3);
    for (int i = 0; i < late; i++) ASSERT_EQ(t.line.getmsr() >> 4 & 3, 2) << "read " << i;
    EXPECT_EQ(t.line.getmsr() >> 4 & 3, 3);
    // Whole bytes still go through, at a cost that grows with the delay.
    bench u(echo());
    u.link().faults.late = late;
    ASSERT_TRUE(u.pc.sendbyte(0x81));
    EXPECT_GE(u.line.reads, 8 * 2 * late);
    EXPECT_EQ(u.pc.recvbyte(), 0x81);
  }
}

TEST(VcalcLink, HoldsALineLowFromAGivenStep) {
  struct row { uint8_t hold; long from, steps; int sample; };
  const row rows[] = {
      {PULL_D, 10, -1, 1},
      {PULL_R, 0, -1, 2},
      {PULL_D | PULL_R, 7, -1, 0}, // both low: the PC would take the stuck-low break
  };
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.hold));
    bench t(echo());
    t.link().faults.hold = r.hold;
    t.link().faults.holdfrom = r.from;
    for (long i = 0; i < r.from; i++) ASSERT_EQ(t.line.getmsr() >> 4 & 3, 3);
    for (int i = 0; i < 500; i++) ASSERT_EQ(t.line.getmsr() >> 4 & 3, r.sample);
  }
  // Held for a while only: the link works again afterwards, and the peer never took its own
  // hold for a bit.
  bench t(echo());
  t.link().faults.hold = PULL_D;
  t.link().faults.holdsteps = 50;
  for (int i = 0; i < 50; i++) ASSERT_EQ(t.line.getmsr() >> 4 & 3, 1);
  EXPECT_EQ(t.line.getmsr() >> 4 & 3, 3);
  ASSERT_TRUE(t.pc.sendbyte(0x3C));
  EXPECT_EQ(t.pc.recvbyte(), 0x3C);
  EXPECT_EQ(t.link().bytesin, 1);
}

TEST(VcalcLink, DropsOrFlipsABitOfTheNthByteItSends) {
  {
    bench t(echo());
    t.link().faults.flipbyte = 2;
    t.link().faults.flipbit = 7;
    for (uint8_t b : {0x01, 0x01, 0x01}) ASSERT_TRUE(t.pc.sendbyte(b));
    EXPECT_EQ(t.pc.recvbyte(), 0x01);
    EXPECT_EQ(t.pc.recvbyte(), 0x81);
    EXPECT_EQ(t.pc.recvbyte(), 0x01);
  }
  {
    // 0x0F goes out without its bit 0: seven bits, and the receiver completes the byte with
    // the first bit of the next one; the last byte then lacks a bit.
    bench t(echo());
    t.link().faults.dropbyte = 1;
    t.link().faults.dropbit = 0;
    ASSERT_TRUE(t.pc.sendbyte(0x0F));
    ASSERT_TRUE(t.pc.sendbyte(0xF0));
    EXPECT_EQ(t.pc.recvbyte(), 0x07);
    t.pc.limit = 2000;
    EXPECT_EQ(t.pc.recvbyte(), -1);
    EXPECT_EQ(t.pc.wires, "DDDRRRR" "R" "RRRDDDD");
  }
}

TEST(VcalcLink, FallsSilentAfterTheBytesItIsTold) {
  bench t(echo());
  t.link().faults.silentafter = 2;
  ASSERT_TRUE(t.pc.sendbyte(0x42));
  EXPECT_EQ(t.pc.recvbyte(), 0x42);
  t.pc.limit = 2000;
  EXPECT_FALSE(t.pc.sendbyte(0x43));
  EXPECT_EQ(t.line.farpulls(), 0);
  EXPECT_TRUE(t.link().silent());
}

} // namespace
