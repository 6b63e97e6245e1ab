// Fault trials with every core busy: `marqil --recv` takes a group from `marqil --calc`
// across the shared-file cable, and in the middle of the transfer one end is stopped for
// 3 s (SIGSTOP, then SIGCONT), or the calculator is killed and a new one started, or the
// cable file is cut short. Each trial must end with one clear line on standard error, soon
// after the far end has given up, and exit status 1; a file, if one was saved, is exactly
// the group that was sent (libtifiles reads it); and the next transfer works at the first
// try. A few trials of each run by default; the full count is behind the CTest label soak.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "graypty.h"
#include "hostile.h"
#include "testutil.h"

namespace {

using namespace hostile;
using calcproc::calcprocess;
using calcproc::cpuload;
using calcproc::process;

enum class fault { stoppc, stopcalc, killcalc, cutcable };
const char *faultname(fault f) {
  switch (f) {
  case fault::stoppc: return "the PC stopped for 3 s";
  case fault::stopcalc: return "the calculator stopped for 3 s";
  case fault::killcalc: return "the calculator killed and a new one started";
  case fault::cutcable: return "the cable file cut short";
  }
  return "";
}

void PrintTo(fault f, std::ostream *os) { *os << faultname(f); }

enum { VARS = 60, FAULTAT = 20 }; // the group, and the variables received before the fault

struct trials {
  calcproc::scratch s;
  std::string cable = s.path("cable"), group = s.path("group.85g"), dir = s.path("save");
  std::vector<var> want;
  std::unique_ptr<process> calc;
  int calcs = 0;

  trials() {
    mkdir(dir.c_str(), 0700);
    smallquarantine();
  }
  bool ready() {
    std::string model;
    return calcproc::makegroup(group, VARS) && tifread(group, want, model) && want.size() == VARS;
  }
  void startcalc() {
    calc = std::make_unique<process>(
        calcprocess::withcalc(cable, {"--sim-load=" + group, "--sim-memory=200000"}),
        s.path("calcerr" + std::to_string(calcs++)));
  }
  // The calculator holds a slot of the cable at path.
  bool calcjoined() {
    return waitfor([&] {
      std::vector<uint8_t> b = calcproc::slurp(cable);
      return b.size() == CABLE_SIZE && ((b[64] | b[65] | b[66] | b[67]) || (b[128] | b[129] | b[130] | b[131]));
    });
  }

  struct run {
    std::unique_ptr<process> p;
    std::string err, file;
    int status = -1;
    bool ended() {
      int st = 0;
      if (status < 0 && p->pid > 0 && waitpid(p->pid, &st, WNOHANG) == p->pid) {
        p->pid = -1;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      return status >= 0;
    }
    int end(long ms) {
      waitfor([&] { return ended(); }, ms);
      if (status < 0) p->stop(SIGKILL);
      return status;
    }
  };
  run recv(const std::string &name) {
    run r;
    r.err = s.path(name + ".err");
    r.file = dir + "/" + name + ".85g";
    r.p = std::make_unique<process>(std::vector<std::string>{"--cable=" + cable, "--recv=" + r.file}, r.err);
    return r;
  }

  // One trial: the fault in the middle of a transfer, then the next transfer.
  void trial(fault f, int n) {
    std::string tag = "t" + std::to_string(n);
    SCOPED_TRACE(std::string(faultname(f)) + ", trial " + std::to_string(n + 1));
    ASSERT_TRUE(calcjoined()) << "no calculator on the cable";
    run r = recv(tag);
    ASSERT_GT(r.p->pid, 0);
    // Under way: the PC has said it received FAULTAT variables.
    bool underway = waitfor([&] { return said(r.err).progress.size() > FAULTAT || r.ended(); }, 120000);
    ASSERT_TRUE(underway && !r.ended()) << "the transfer did not get under way:\n" << said(r.err).all;
    inject(f, r.p.get());
    // The far end has given up (the calculator's 2 s without progress, a dead calculator, a
    // lost cable): the PC says so soon. Bounded generously for a loaded or sanitized build.
    int st = r.end(60000);
    said sd(r.err);
    ASSERT_NE(st, -1) << "the PC still waited 60 s after the fault:\n" << sd.all;
    EXPECT_EQ(st, 1) << sd.all;
    EXPECT_TRUE(sd.success.empty()) << "a success reported:\n" << sd.all;
    EXPECT_EQ(sd.other.size(), 1u) << "one line about what went wrong:\n" << sd.all;
    std::vector<var> got;
    std::string model;
    if (std::ifstream(r.file).good()) {
      EXPECT_TRUE(tifread(r.file, got, model)) << "libtifiles refuses what was saved";
      EXPECT_EQ(got, want) << "saved, but not the group that was sent";
    }
    for (auto &nm : names(dir)) EXPECT_EQ(nm, tag + ".85g") << "left in the folder";

    recover(f);
    // The next transfer, at the first try.
    run next = recv(tag + "next");
    if (f != fault::cutcable) {
      ASSERT_TRUE(calcjoined());
    }
    int nst = next.end(120000);
    said nsd(next.err);
    EXPECT_EQ(nst, 0) << "the next transfer failed:\n" << nsd.all;
    EXPECT_TRUE(tifread(next.file, got, model)) << "libtifiles refuses the next transfer's file:\n" << nsd.all;
    EXPECT_EQ(got, want) << "the next transfer brought another group";
    unlink(next.file.c_str());
    unlink(r.file.c_str());
  }

  // The same faults during the full-screen R, in this process (so not with the PC stopped):
  // R ends by itself, with no break, soon after the fault; if it offers to save, the file
  // saved is exactly the group; the next R works at the first try.
  void rtrial(fault f, int n) {
    SCOPED_TRACE(std::string("R with ") + faultname(f) + ", trial " + std::to_string(n + 1));
    ASSERT_TRUE(calcjoined()) << "no calculator on the cable";
    std::string path = dir + "/r" + std::to_string(n) + ".85g";
    uint32_t d0 = calcproc::cableword(cable, 8) >> 8;
    std::thread faulter;
    auto deadline = clk::now() + std::chrono::seconds(180);
    bool late = false;
    auto waits = [&] { return keys && keys->waited; };
    std::vector<stepkeys::step> steps = {
        {"r"},
        {"", [&] { return (calcproc::cableword(cable, 8) >> 8) - d0 >= 2000 || clk::now() > deadline; },
         [&] { faulter = std::thread([&] { inject(f, nullptr); }); }},
        // R has ended by itself: the program waits for a key again (the save prompt or the
        // command loop). Past the deadline, the break ends it and the trial fails.
        {"", [&] {
           if (clk::now() > deadline && !late) late = true, setshiftstate(3);
           return (late || faulter.joinable()) && waits();
         },
         [&] {
           setshiftstate(0);
           keys->steps[3].keys = shows("Save to file?") ? path + "\r" : "";
         }},
        {""}, // the name to save as, if R offers to save
        {"q", [&] { return waits(); }},
    };
    headless hd;
    waitkeys k(std::move(steps));
    keys = &k;
    setkeys(&k);
    std::string opt = "--cable=" + cable;
    int st = runprogram({opt.c_str()}); // on a link of its own, which leaves the cable as the run ends
    setshiftstate(0);
    if (faulter.joinable()) faulter.join();
    keys = nullptr;
    EXPECT_FALSE(late) << "R still waited after the fault:\n" << screen();
    EXPECT_EQ(st, 1) << screen();
    std::vector<var> got;
    std::string model;
    if (std::ifstream(path).good()) {
      EXPECT_TRUE(tifread(path, got, model)) << "libtifiles refuses what R saved";
      EXPECT_EQ(got, want) << "R saved, but not the group that was sent";
    }
    unlink(path.c_str());
    recover(f);
    run next = recv("r" + std::to_string(n) + "next");
    int nst = next.end(120000);
    EXPECT_EQ(nst, 0) << "the next transfer failed:\n" << said(next.err).all;
    EXPECT_TRUE(tifread(next.file, got, model) && got == want) << "the next transfer brought another group";
    unlink(next.file.c_str());
  }

  // A key source that notes when the program waits for a key (not a link wait's look).
  struct waitkeys : stepkeys {
    bool waited = false;
    using stepkeys::stepkeys;
    void pump(bool wait) override {
      if (wait) waited = true;
      stepkeys::pump(wait);
      if (wait) waited = false;
    }
  };
  waitkeys *keys = nullptr;

  void inject(fault f, process *pcp) {
    switch (f) {
    case fault::stoppc:
    case fault::stopcalc: {
      pid_t who = f == fault::stoppc ? pcp->pid : calc->pid;
      kill(who, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::seconds(3)); // the fault itself: a 3 s pause
      kill(who, SIGCONT);
      break;
    }
    case fault::killcalc:
      calc->stop(SIGKILL);
      startcalc();
      break;
    case fault::cutcable:
      truncate(cable.c_str(), 0);
      break;
    }
  }
  // After a cut: the cut file is no cable any more, it goes, and the next PC makes a new
  // one. The calculator rejoins at the path, or it has ended with a message and another starts.
  void recover(fault f) {
    if (f != fault::cutcable) return;
    unlink(cable.c_str());
    if (!running(calc->pid)) {
      std::vector<std::string> l = lines(s.path("calcerr" + std::to_string(calcs - 1)));
      EXPECT_FALSE(l.empty()) << "the calculator ended without a word";
      startcalc();
    }
  }

  void rmany(fault f, int count) {
    ASSERT_TRUE(ready());
    cpuload load;
    startcalc();
    for (int i = 0; i < count && !testing::Test::HasFatalFailure(); i++) rtrial(f, i);
  }

  void many(fault f, int count) {
    ASSERT_TRUE(ready());
    cpuload load;
    startcalc();
    for (int i = 0; i < count && !testing::Test::HasFatalFailure(); i++) trial(f, i);
  }
};

struct FaultTrial : testing::TestWithParam<fault> {};
struct FaultSoak : testing::TestWithParam<fault> {};

TEST_P(FaultTrial, TwoTrialsUnderLoad) { trials().many(GetParam(), 2); }
TEST_P(FaultSoak, TwentyTrialsUnderLoad) { trials().many(GetParam(), 20); }
// R in this process: the faults of the far end and of the cable (the PC is this process,
// which cannot stop itself).
struct FaultTrialR : testing::TestWithParam<fault> {};
struct FaultSoakR : testing::TestWithParam<fault> {};
TEST_P(FaultTrialR, TwoTrialsUnderLoad) { trials().rmany(GetParam(), 2); }
TEST_P(FaultSoakR, TwentyTrialsUnderLoad) { trials().rmany(GetParam(), 20); }

auto faults = testing::Values(fault::stoppc, fault::stopcalc, fault::killcalc, fault::cutcable);
std::string faultid(const testing::TestParamInfo<fault> &i) {
  const char *n[] = {"StopThePc", "StopTheCalculator", "KillTheCalculator", "CutTheCableFile"};
  return n[static_cast<int>(i.param)];
}
INSTANTIATE_TEST_SUITE_P(Faults, FaultTrial, faults, faultid);
INSTANTIATE_TEST_SUITE_P(Faults, FaultSoak, faults, faultid);
auto farfaults = testing::Values(fault::stopcalc, fault::killcalc, fault::cutcable);
INSTANTIATE_TEST_SUITE_P(Faults, FaultTrialR, farfaults, faultid);
INSTANTIATE_TEST_SUITE_P(Faults, FaultSoakR, farfaults, faultid);

} // namespace
