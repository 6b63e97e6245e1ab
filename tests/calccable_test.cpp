// The virtual calculator in its own process (`marqil --calc`) across the shared-file cable:
// transfers as reliable as on the simulated cable, with every core busy, and the faults a
// cable between two independent programs meets: an end killed in the middle of a byte, a
// calculator that stops answering, a PC that leaves an exchange half done, the cable file
// removed. In each case the lines come back to idle, nothing is saved that did not arrive
// whole, and the next transfer works.
#include <gtest/gtest.h>

#include <functional>

#include "calcproc.h"

namespace {

using namespace calcproc;

struct CalcCable : ::testing::Test {
  scratch s;
  std::string cable = s.path("cable"), group = s.path("many.85g");
  std::vector<uint8_t> want;
  headless hd;
  std::unique_ptr<cableline> line;
  screenlink L; // unplugged until the PC joins the cable

  void SetUp() override {
    ASSERT_TRUE(makegroup(group, 300));
    want = slurp(group);
  }
  void TearDown() override { leave(); }
  std::vector<std::string> calcargs() { return {"--sim-load=" + group, "--sim-memory=200000"}; }
  // Joins the cable as the PC (once the calculator holds its slot), or leaves it.
  void join() {
    std::string err;
    line = pcend(cable, err);
    ASSERT_TRUE(line) << err;
    L.settransport(std::make_unique<twowire>(*line));
    L.release();
  }
  void leave() {
    if (!line) return;
    L.settransport(nullptr);
    line.reset();
  }
  // R as the user runs it, given up (as both Shift keys would) once the lines have not
  // changed for ms; then what the command loop does after a break.
  outcome receive(const std::string &path, long ms = 30000) {
    outcome o;
    {
      watchdog w(ms, cable);
      o = calcproc::receive(L, path);
    }
    if (o.brk) L.release();
    return o;
  }
  // A packet of the PC's with no data, given up in the same way.
  void ack(uint8_t cmd) {
    watchdog w(30000, cable);
    try {
      L.sendack(cmd);
    } catch (linebreak &) {
      ADD_FAILURE() << "the calculator took no packet " << int(cmd);
      L.release();
    }
  }
  // R brings the calculator's group whole.
  void receiveswhole(const char *when) {
    std::string got = s.path("whole.85g");
    outcome o = receive(got);
    ASSERT_TRUE(o.ok) << when << " (break " << o.brk << "):\n" << o.text;
    EXPECT_EQ(slurp(got), want) << when;
  }
  // Joins the cable as the PC where the calculator is to come: the PC makes the file if there
  // is none, and waits for the calculator to hold the far slot.
  bool joinfirst() {
    std::string err;
    auto c = cablefile::open(cable, err);
    if (!c) return ADD_FAILURE() << err, false;
    line = std::make_unique<cableline>(std::move(c));
    L.settransport(std::make_unique<twowire>(*line));
    L.release();
    return within(20000, [&] { return line->cable().farpresent(); });
  }
  // The transfer is under way: line D has changed level n times since from.
  bool underway(uint32_t from, uint32_t n = 2000) {
    return within(30000, [&] { return (cableword(cable, 8) >> 8) - from >= n; });
  }
  uint32_t dcount() { return cableword(cable, 8) >> 8; }
};

TEST_F(CalcCable, RoundsOfReceiveAndSendUnderLoad) {
  calcprocess calc(cable, calcargs());
  ASSERT_GT(calc.pid, 0);
  join();
  cpuload load;
  int rounds = calcproc::rounds(3, 20);
  for (int r = 0; r < rounds; r++) {
    std::string got = s.path("got" + std::to_string(r) + ".85g");
    outcome rx = receive(got);
    ASSERT_TRUE(rx.ok) << "round " << r << " R (break " << rx.brk << "):\n" << rx.text;
    ASSERT_EQ(slurp(got), want) << "round " << r << ": R brought another file";
    outcome tx;
    {
      watchdog w(30000, cable);
      tx = send(L, got);
    }
    ASSERT_TRUE(tx.ok) << "round " << r << " X (break " << tx.brk << "):\n" << tx.text;
  }
}

// As TiLP's library does after a TI-85 backup: an end of transmission, and the PC reads no
// more. The calculator answers, gives the exchange up on its own clock with nobody reading,
// and releases the lines. A PC that leaves the cable there ends the exchange at once.
TEST_F(CalcCable, AnExchangeThePcLeavesHalfDoneIsGivenUpWithNobodyReading) {
  calcprocess calc(cable, calcargs());
  join();
  ack(C_EOT);
  EXPECT_TRUE(within(5000, [&] { return cablepulls(cable) != 0; })) << "the calculator answers";
  EXPECT_TRUE(within(20000, [&] { return cablepulls(cable) == 0; })) << "and gives up";
  ASSERT_NO_FATAL_FAILURE(receiveswhole("after the abandoned exchange"));
  ack(C_EOT);
  leave();
  EXPECT_TRUE(within(20000, [&] { return cablepulls(cable) == 0; })) << "the PC left";
  join();
  ASSERT_NO_FATAL_FAILURE(receiveswhole("with the next PC"));
}

// A PC killed in the middle of a transfer (no leave: its pulls stay in the file).
TEST_F(CalcCable, APcKilledMidTransfer) {
  calcprocess calc(cable, calcargs());
  within(5000, [&] { return cableword(cable, 64) != 0; });
  uint32_t d0 = dcount();
  {
    process pc({"--cable=" + cable, "--recv=" + s.path("cut.85g")});
    ASSERT_TRUE(underway(d0));
    pc.stop(SIGKILL);
  }
  EXPECT_TRUE(within(20000, [&] { return cablepulls(cable) == 0; })) << "lines back to idle";
  EXPECT_FALSE(std::ifstream(s.path("cut.85g")).good()) << "nothing saved";
  join();
  ASSERT_NO_FATAL_FAILURE(receiveswhole("after the PC was killed"));
}

// A calculator killed in the middle of a transfer: the lines go still where the calculator
// would be sending without pause, so R says in one line that it gave the transfer up (no
// break is needed) and saves nothing; a calculator started again on the same cable takes the
// dead one's place.
TEST_F(CalcCable, ACalculatorKilledMidTransfer) {
  auto calc = std::make_unique<calcprocess>(cable, calcargs());
  join();
  uint32_t d0 = dcount();
  std::thread killer([&] {
    if (underway(d0)) calc->stop(SIGKILL);
  });
  std::string cut = s.path("cut.85g");
  outcome o = receive(cut, 20000);
  killer.join();
  EXPECT_EQ(o.brk, 0) << o.text;
  EXPECT_EQ(o.how, recvreport::GAVEUP) << o.text;
  EXPECT_TRUE(shows("the calculator gave it up.")) << o.text;
  EXPECT_FALSE(std::ifstream(cut).good());
  calc = std::make_unique<calcprocess>(cable, calcargs());
  ASSERT_NO_FATAL_FAILURE(receiveswhole("with a new calculator"));
}

// A calculator that stops answering (SIGSTOP) in the middle of a transfer: the same, and once
// it runs again it gives the stalled exchange up by itself.
TEST_F(CalcCable, ACalculatorThatStopsAnswering) {
  calcprocess calc(cable, calcargs());
  join();
  uint32_t d0 = dcount();
  std::thread stopper([&] {
    if (underway(d0)) kill(calc.pid, SIGSTOP);
  });
  std::string cut = s.path("cut.85g");
  outcome o = receive(cut, 20000);
  stopper.join();
  EXPECT_EQ(o.brk, 0) << o.text;
  EXPECT_EQ(o.how, recvreport::GAVEUP) << o.text;
  EXPECT_FALSE(std::ifstream(cut).good());
  kill(calc.pid, SIGCONT);
  EXPECT_TRUE(within(20000, [&] { return cablepulls(cable) == 0; })) << "lines back to idle";
  ASSERT_NO_FATAL_FAILURE(receiveswhole("after the calculator ran again"));
}

// A PC stopped (SIGSTOP, or starved of the processor) for 3 s in the middle of a transfer:
// the calculator gives the exchange up after 2 s, and the PC, running again, sees at once
// that its wait has been still for longer than that. It ends with one line and saves
// nothing; the next transfer works.
TEST_F(CalcCable, APcStoppedForThreeSecondsSeesTheCalculatorGaveUp) {
  calcprocess calc(cable, calcargs());
  join();
  // Stands between the link and the cable: one read, once the transfer is under way, comes
  // 3 s late.
  struct stalling : linedev {
    linedev *in;
    std::atomic<long> reads{0}, at; // read by the marker thread too
    stalling(linedev *l, long n) : in(l), at(n) {}
    void setmcr(uint8_t v) override { in->setmcr(v); }
    uint8_t getmsr() override {
      if (++reads == at) std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      return in->getmsr();
    }
    void idlewait() override { in->idlewait(); }
    void stillwait() override { in->stillwait(); }
  } stall(line.get(), 0);
  // The reads a transfer takes before it is under way differ from run to run: stall once
  // line D has changed level often enough.
  uint32_t d0 = dcount();
  std::thread marker([&] {
    if (underway(d0)) stall.at = stall.reads.load() + 10;
  });
  L.settransport(std::make_unique<twowire>(stall));
  std::string cut = s.path("cut.85g");
  outcome o = receive(cut, 30000);
  marker.join();
  L.settransport(std::make_unique<twowire>(*line));
  EXPECT_EQ(o.brk, 0) << o.text;
  EXPECT_TRUE(o.how == recvreport::GAVEUP || o.how == recvreport::OUTOFSTEP) << o.text;
  EXPECT_FALSE(std::ifstream(cut).good());
  ASSERT_NO_FATAL_FAILURE(receiveswhole("after the PC ran again"));
}

// The cable file removed while both ends use it: the ends keep it open and mapped, and the
// transfer goes on to its end.
TEST_F(CalcCable, TheCableFileRemovedWhileInUse) {
  calcprocess calc(cable, calcargs());
  join();
  uint32_t d0 = dcount();
  std::thread remover([&] {
    if (underway(d0, 500)) unlink(cable.c_str());
  });
  ASSERT_NO_FATAL_FAILURE(receiveswhole("with the file removed"));
  remover.join();
  EXPECT_FALSE(std::ifstream(cable).good());
}

// A cable file cut short, removed or replaced under the calculator: it says so on standard
// error, and joins the new cable file that comes at the same path, where R works at once.
TEST_F(CalcCable, ACutRemovedOrReplacedFileIsReportedAndTheNewOneJoined) {
  auto cut = [](const std::string &p) { ASSERT_EQ(truncate(p.c_str(), 100), 0); };
  auto removed = [](const std::string &p) { ASSERT_EQ(unlink(p.c_str()), 0); };
  auto replaced = [](const std::string &p) {
    std::string n = p + ".other";
    int fd = open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, CABLE_SIZE), 0); // a new cable: 192 zero bytes
    close(fd);
    ASSERT_EQ(rename(n.c_str(), p.c_str()), 0);
  };
  struct row { const char *what; std::function<void(const std::string &)> act; const char *says; };
  const row rows[] = {
      {"cut short", cut, "was cut short: the cable is lost"},
      {"removed", removed, "was removed"},
      {"replaced", replaced, "was replaced by another file"},
  };
  int i = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string err = s.path("calc" + std::to_string(i++) + ".err");
    calcprocess calc(cable, calcargs(), err);
    join();
    ASSERT_NO_FATAL_FAILURE(receiveswhole("before"));
    leave();
    r.act(cable);
    EXPECT_TRUE(holds(err, r.says)) << slurp(err).size();
    bool another = std::string(r.what) == "replaced";
    if (!another) unlink(cable.c_str()); // what is left of it: the PC makes a new cable file
    ASSERT_TRUE(joinfirst()) << "the calculator comes to the new file";
    EXPECT_TRUE(holds(err, "joined the new cable file"));
    ASSERT_NO_FATAL_FAILURE(receiveswhole("on the new file"));
    leave();
    EXPECT_EQ(calc.stop(), 0);
    unlink(cable.c_str());
  }
}

// A PC that ends with a packet whose answer it does not read (as TiLP's library ends a TI-85
// backup), and leaves; the next PC joins at once. The calculator offers that answer to
// nobody, nor to the next PC, and the next PC takes no pull from before it came for a bit:
// its R brings the memory whole at the first try, every time, with every core busy.
TEST_F(CalcCable, TheNextPcTakesNoStaleBitUnderLoad) {
  std::string small = s.path("small.85g");
  ASSERT_TRUE(makegroup(small, 3));
  want = slurp(small);
  calcprocess calc(cable, {"--sim-load=" + small});
  cpuload load;
  int rounds = calcproc::rounds(3, 12);
  for (int r = 0; r < rounds; r++) {
    SCOPED_TRACE(r);
    join();
    ack(C_EOT);
    leave();
    join();
    ASSERT_NO_FATAL_FAILURE(receiveswhole("the next PC"));
    leave();
  }
}

} // namespace
