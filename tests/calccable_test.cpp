// The virtual calculator in its own process (`marqil --calc`) across the shared-file cable:
// transfers as reliable as on the simulated cable, with every core busy, and the faults a
// cable between two independent programs meets.
#include <gtest/gtest.h>

#include "calcproc.h"

namespace {

using namespace calcproc;

TEST(CalcCable, RoundsOfReceiveAndSendUnderLoad) {
  scratch s;
  std::string group = s.path("many.85g"), cable = s.path("cable");
  ASSERT_TRUE(makegroup(group, 300));
  std::vector<uint8_t> want = slurp(group);
  resetglobals();
  headless hd;
  calcprocess calc(cable, {"--sim-load=" + group, "--sim-memory=200000"});
  ASSERT_GT(calc.pid, 0);
  std::string err;
  auto line = pcend(cable, err);
  ASSERT_TRUE(line) << err;
  linedev *old = setline(line.get());
  setmcr(3);
  cpuload load;
  int rounds = getenv("MARQIL_ROUNDS") ? atoi(getenv("MARQIL_ROUNDS")) : 20;
  for (int r = 0; r < rounds; r++) {
    auto t0 = std::chrono::steady_clock::now();
    std::string got = s.path("got" + std::to_string(r) + ".85g");
    outcome rx;
    {
      watchdog w(60000);
      rx = receive(got);
    }
    auto t1 = std::chrono::steady_clock::now();
    ASSERT_TRUE(rx.ok) << "round " << r << " R (break " << rx.brk << "):\n" << rx.text;
    ASSERT_EQ(slurp(got), want) << "round " << r << ": R brought another file";
    outcome tx;
    {
      watchdog w(60000);
      tx = send(got);
    }
    auto t2 = std::chrono::steady_clock::now();
    ASSERT_TRUE(tx.ok) << "round " << r << " X (break " << tx.brk << "):\n" << tx.text;
    printf("[          ] round %d: R %ld ms, X %ld ms\n", r,
           (long)std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(),
           (long)std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count());
  }
  setline(old);
}

} // namespace
