// The virtual calculator driven byte by byte, as it is behind a GrayLink: bytes fed to its
// protocol layer, the bytes it queues taken off, SEND pressed by hand, an exchange given up.
#include <gtest/gtest.h>

#include "protocol.h"
#include "vcalc/vcalc.h"

namespace {

using bytes = std::vector<uint8_t>;

void feed(vcalc &c, const bytes &b) {
  for (uint8_t x : b) c.feed(x);
}

TEST(VcalcBytes, AScreenRequestIsAnsweredWithAnAcknowledgeAndTheScreen) {
  for (int model : {85, 82}) {
    SCOPED_TRACE(model);
    vcalc c(model);
    uint8_t pc = model == 85 ? M_PC85 : M_PC82, id = model == 85 ? M_TI85 : M_TI82;
    feed(c, {pc, C_SCR, 0, 0});
    bytes out = c.take();
    size_t n = c.screen.size();
    ASSERT_EQ(out.size(), 4 + 4 + n + 2);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 8),
              (bytes{id, C_ACK, 0, 0, id, C_DATA, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}));
    EXPECT_EQ(bytes(out.begin() + 8, out.begin() + 8 + static_cast<long>(n)), c.screen);
    EXPECT_TRUE(c.take().empty()); // taken once
    EXPECT_TRUE(c.exchanging());   // until the PC acknowledges the screen
    feed(c, {pc, C_ACK, 0, 0});
    EXPECT_FALSE(c.exchanging());
  }
}

TEST(VcalcBytes, SendIsPressedOnlyBetweenExchangesAndAGivenUpOneEnds) {
  vcalc c(85);
  ASSERT_TRUE(c.presssend());
  bytes out = c.take();
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], M_TI85);
  EXPECT_EQ(out[1], C_VAR); // the first variable's header
  EXPECT_FALSE(c.presssend()); // waiting for the PC's clear to send
  EXPECT_TRUE(c.take().empty());
  long before = c.giveups;
  c.giveup();
  EXPECT_EQ(c.giveups, before + 1);
  EXPECT_FALSE(c.exchanging());
  EXPECT_TRUE(c.presssend()); // afresh
}

TEST(VcalcBytes, TakeLeavesTheByteUnderWayOnTheBitLink) {
  vlink l;
  l.send(bytes{0x01, 0x02, 0x03});
  for (int i = 0; i < 4 && l.pulls() == 0; i++) l.step(true, true); // idle long enough to begin
  ASSERT_NE(l.pulls(), 0); // the first byte's first bit is out
  EXPECT_EQ(l.take(), (bytes{0x02, 0x03}));
  EXPECT_TRUE(l.busy()); // the first byte goes on
  EXPECT_TRUE(l.take().empty());
}

} // namespace
