// The simulated cable: the wired-AND of the two ends' pulls, the delta-DSR bit, the lock-step
// with the far end, and the backend that the options build.
#include <gtest/gtest.h>

#include "cable/line.h"
#include "cable/peer.h"
#include "cable/simcable.h"
#include "options.h"
#include "vcalc/vcalc.h"
#include "testutil.h"

namespace {

// A far end that pulls what the test says and remembers what it saw.
struct puppet : peer {
  uint8_t pulls = 0;
  int steps = 0;
  std::vector<std::pair<bool, bool>> seen;
  uint8_t step(bool dhigh, bool rhigh) override {
    steps++;
    seen.emplace_back(dhigh, rhigh);
    return pulls;
  }
};

struct cable {
  puppet *far;
  simcable line;
  cable() : far(new puppet), line(std::unique_ptr<peer>(far)) {}
};

uint8_t levels(uint8_t msr) { return msr & (MSR_DSR | MSR_CTS); }

TEST(SimCable, LineIsLowWhileEitherEndPullsIt) {
  struct row { uint8_t mcr, far, msr; };
  const row rows[] = {
      {3, 0, MSR_DSR | MSR_CTS},
      {2, 0, MSR_CTS},          // the PC pulls D
      {1, 0, MSR_DSR},          // the PC pulls R
      {3, PULL_D, MSR_CTS},
      {3, PULL_R, MSR_DSR},
      {3, PULL_D | PULL_R, 0},
      {2, PULL_R, 0},           // a bit and its acknowledgment
      {1, PULL_D, 0},
      {2, PULL_D, MSR_CTS},     // both pull the same line
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "mcr " << int(r.mcr) << " far " << int(r.far));
    cable c;
    c.far->pulls = r.far;
    c.line.setmcr(r.mcr);
    EXPECT_EQ(levels(c.line.getmsr()), r.msr);
    EXPECT_EQ(c.line.dhigh(), (r.msr & MSR_DSR) != 0);
    EXPECT_EQ(c.line.rhigh(), (r.msr & MSR_CTS) != 0);
  }
}

TEST(SimCable, EveryStatusReadStepsTheFarEndOnceBeforeReading) {
  cable c;
  c.line.setmcr(3);
  c.far->pulls = PULL_D;
  // The step comes first: the read already shows the pull the far end answers with.
  EXPECT_EQ(levels(c.line.getmsr()), MSR_CTS);
  EXPECT_EQ(c.far->steps, 1);
  for (int i = 0; i < 9; i++) c.line.getmsr();
  EXPECT_EQ(c.far->steps, 10);
  EXPECT_EQ(c.line.reads, 10);
  // The far end sees the wired levels, its own pull included.
  EXPECT_EQ(c.far->seen.back(), std::make_pair(false, true));
}

TEST(SimCable, WritesAloneDoNotStepTheFarEndUnlessAChangeWouldGoUnseen) {
  cable c;
  c.line.setmcr(3);
  c.line.setmcr(3);
  EXPECT_EQ(c.far->steps, 0);
  c.line.getmsr();
  c.line.setmcr(1); // pull R: seen at the next read
  EXPECT_EQ(c.far->steps, 1);
  c.line.getmsr();
  EXPECT_EQ(c.far->seen.back(), std::make_pair(true, false));
  // Release and pull again with no read between: the far end still sees the release.
  c.line.setmcr(3);
  c.line.setmcr(1);
  ASSERT_EQ(c.far->steps, 3);
  EXPECT_EQ(c.far->seen[2], std::make_pair(true, true));
  c.line.getmsr();
  EXPECT_EQ(c.far->seen.back(), std::make_pair(true, false));
}

TEST(SimCable, DeltaDsrIsSetByAChangeOfLineDAndClearedByEveryRead) {
  struct row {
    const char *what;
    void (*act)(cable &);
    bool ddsr;
  };
  const row rows[] = {
      {"nothing changes", [](cable &) {}, false},
      {"the PC pulls D", [](cable &c) { c.line.setmcr(2); }, true},
      {"the PC pulls R", [](cable &c) { c.line.setmcr(1); }, false},
      {"the far end pulls D", [](cable &c) { c.far->pulls = PULL_D; }, true},
      {"the far end pulls R", [](cable &c) { c.far->pulls = PULL_R; }, false},
      {"the PC pulls D and lets go before the read", [](cable &c) { c.line.setmcr(2), c.line.setmcr(3); }, true},
      {"D pulled by the far end, then by the PC as well", [](cable &c) {
         c.far->pulls = PULL_D;
         c.line.getmsr();
         c.line.setmcr(2);
       }, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    cable c;
    c.line.setmcr(3);
    c.line.getmsr();
    r.act(c);
    EXPECT_EQ((c.line.getmsr() & MSR_DDSR) != 0, r.ddsr);
    EXPECT_EQ(c.line.getmsr() & MSR_DDSR, 0) << "cleared by the read before";
  }
  // Releasing D is a change too.
  cable c;
  c.line.setmcr(2);
  c.line.getmsr();
  c.line.setmcr(3);
  EXPECT_NE(c.line.getmsr() & MSR_DDSR, 0);
}

TEST(SimCable, OptionsChooseTheFarEnd) {
  std::string err;
  options o;
  o.sim = 85;
  auto l = makesimline(o, err);
  ASSERT_TRUE(l);
  auto *sc = dynamic_cast<simcable *>(l.get());
  ASSERT_TRUE(sc);
  ASSERT_TRUE(calcof(*sc));
  EXPECT_EQ(calcof(*sc)->id, 0x85);

  o.sim = 82;
  l = makesimline(o, err);
  ASSERT_TRUE(l);
  EXPECT_EQ(calcof(*dynamic_cast<simcable *>(l.get()))->id, 0x82);

  o.sim = -1;
  l = makesimline(o, err);
  ASSERT_TRUE(l);
  sc = dynamic_cast<simcable *>(l.get());
  EXPECT_EQ(calcof(*sc), nullptr);
  EXPECT_NE(dynamic_cast<vecho *>(&sc->peer()), nullptr);

  // A file the calculator cannot load: no line, and a message that names the file.
  o.sim = 85;
  o.simload = {"/nonexistent/dir/file.85g"};
  EXPECT_FALSE(makesimline(o, err));
  EXPECT_NE(err.find("/nonexistent/dir/file.85g"), std::string::npos) << err;
}

TEST(SimCable, OptionsReachTheCalculator) {
  std::string err;
  options o;
  o.calc = 82; // the calculator alone, as on a cable to another process
  o.simmemory = 1234;
  o.simquirks = true;
  o.simbackup = true;
  auto p = makepeer(o, err);
  auto *c = dynamic_cast<vcalc *>(p.get());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->model, 82);
  EXPECT_EQ(c->memory, 1234);
  EXPECT_TRUE(c->quirks);
  EXPECT_TRUE(c->sendbackup);
  EXPECT_EQ(vcalc(85).memory, 28434);
  EXPECT_EQ(vcalc(82).memory, 28734);
}

} // namespace
