// The shared-file cable: the line rules between two ends, joining and leaving, the wait
// that keeps a slow far end from making zero samples, and a transfer between two processes
// on a machine whose every core is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "cable/filecable.h"
#include "console/headless.h"
#include "cable/line.h"
#include "tidef.h"

namespace {

using clk = std::chrono::steady_clock;
long msince(clk::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t).count();
}

// A fresh path for a cable file, removed afterwards.
struct cablepath {
  std::string path;
  cablepath() {
    char t[] = "/tmp/marqil-cable-XXXXXX";
    int fd = mkstemp(t);
    close(fd);
    unlink(t); // the cable makes the file itself
    path = t;
  }
  ~cablepath() { unlink(path.c_str()); }
};

// One end of the cable at path. In one thread the far end never looks while this one
// waits, so by default a bit offered does not wait for it.
cabletiming quick() {
  cabletiming t;
  t.offerms = 0;
  return t;
}
std::unique_ptr<cableline> cableend(const std::string &path, cabletiming t = quick()) {
  std::string err;
  auto c = cablefile::open(path, err, t);
  EXPECT_TRUE(c) << err;
  if (!c) return nullptr;
  return std::make_unique<cableline>(std::move(c));
}

constexpr uint8_t LEVELS = MSR_DSR | MSR_CTS;

// ---- the line rules -------------------------------------------------------------------------

TEST(FileCable, ALineReadsLowWhileEitherEndPullsIt) {
  cablepath p;
  auto a = cableend(p.path), b = cableend(p.path);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->cable().slot(), 0);
  EXPECT_EQ(b->cable().slot(), 1);
  for (uint8_t ma : {1, 2, 3})
    for (uint8_t mb : {1, 2, 3}) {
      a->setmcr(ma);
      b->setmcr(mb);
      // DTR released by both: line D high (DSR); RTS released by both: line R high (CTS).
      uint8_t want = ((ma & mb & MCR_DTR) ? MSR_DSR : 0) | ((ma & mb & MCR_RTS) ? MSR_CTS : 0);
      EXPECT_EQ(a->getmsr() & LEVELS, want) << "a=" << int(ma) << " b=" << int(mb);
      EXPECT_EQ(b->getmsr() & LEVELS, want) << "a=" << int(ma) << " b=" << int(mb);
    }
}

TEST(FileCable, DeltaDsrAtEachEnd) {
  cablepath p;
  auto a = cableend(p.path), b = cableend(p.path);
  ASSERT_TRUE(a && b);
  struct move {
    const char *what;
    char who;  // 'a' or 'b' writes mcr, or '-' for none
    uint8_t mcr;
    bool ddsr; // what a's next read shows
  };
  const move moves[] = {
      {"nothing changed", '-', 0, false},
      {"far end pulls D", 'b', 2, true},
      {"read again: cleared", '-', 0, false},
      {"far end releases D", 'b', 3, true},
      {"far end pulls R: not D", 'b', 1, false},
      {"far end releases R", 'b', 3, false},
      {"own pull of D counts too", 'a', 2, true},
      {"own release of D", 'a', 3, true},
  };
  a->getmsr();
  for (const auto &m : moves) {
    if (m.who == 'a') a->setmcr(m.mcr);
    if (m.who == 'b') b->setmcr(m.mcr);
    EXPECT_EQ((a->getmsr() & MSR_DDSR) != 0, m.ddsr) << m.what;
  }
  // D pulled and released again between two reads still shows a change; the far end's own
  // bit is its own, cleared only by its reads.
  b->getmsr();
  a->setmcr(2);
  a->setmcr(3);
  EXPECT_TRUE(a->getmsr() & MSR_DDSR);
  EXPECT_TRUE(b->getmsr() & MSR_DDSR);
  EXPECT_FALSE(b->getmsr() & MSR_DDSR);
  // Both ends pull D; one lets go: the line stays low, so nothing changed.
  a->setmcr(2);
  b->setmcr(2);
  a->getmsr();
  b->setmcr(3);
  EXPECT_FALSE(a->getmsr() & MSR_DDSR);
  EXPECT_EQ(a->getmsr() & LEVELS, MSR_CTS);
}

// ---- joining and leaving --------------------------------------------------------------------

TEST(FileCable, TwoEndsAtMostAndAFreedSlotIsTakenAgain) {
  cablepath p;
  std::string err;
  auto a = cablefile::open(p.path, err, quick());
  auto b = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(a && b);
  auto c = cablefile::open(p.path, err, quick());
  EXPECT_FALSE(c);
  EXPECT_NE(err.find("already joins two running programs"), std::string::npos) << err;
  a->setpulls(CABLE_D);
  EXPECT_FALSE(cablefile::dhigh(b->peeklines()));
  a.reset(); // leaving releases the pulls and the slot
  EXPECT_TRUE(cablefile::dhigh(b->peeklines()));
  c = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(c) << err;
  EXPECT_EQ(c->slot(), 0);
}

TEST(FileCable, TheSlotOfAnEndedProcessIsReclaimedWithItsPulls) {
  cablepath p;
  std::string err;
  auto a = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(a) << err;
  pid_t child = fork();
  if (child == 0) {
    auto c = cablefile::open(p.path, err, quick());
    if (!c || c->slot() != 1) _exit(3);
    c->setpulls(CABLE_D | CABLE_R);
    _exit(0); // ends without leaving: the slot and the pulls stay behind
  }
  int st;
  waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_FALSE(cablefile::dhigh(a->peeklines()));
  auto b = cablefile::open(p.path, err, quick());
  ASSERT_TRUE(b) << err;
  EXPECT_EQ(b->slot(), 1);
  EXPECT_TRUE(cablefile::dhigh(a->peeklines()));
  EXPECT_TRUE(cablefile::rhigh(a->peeklines()));
}

TEST(FileCable, AFileThatIsNotACableIsLeftAlone) {
  struct fcase {
    const char *name;
    std::string contents;
  };
  std::string wrongmagic(CABLE_SIZE, '\0');
  wrongmagic[0] = 'X';
  const fcase cases[] = {
      {"text", "hello, world\n"},
      {"right size, other magic", wrongmagic},
  };
  for (const auto &c : cases) {
    cablepath p;
    FILE *f = fopen(p.path.c_str(), "wb");
    fwrite(c.contents.data(), 1, c.contents.size(), f);
    fclose(f);
    std::string err;
    EXPECT_FALSE(cablefile::open(p.path, err)) << c.name;
    EXPECT_NE(err.find("not a cable file"), std::string::npos) << c.name << ": " << err;
    f = fopen(p.path.c_str(), "rb");
    std::string back(c.contents.size() + 8, '\0');
    back.resize(fread(back.data(), 1, back.size(), f));
    fclose(f);
    EXPECT_EQ(back, c.contents) << c.name;
  }
}

// ---- both lines low: the far end's chance to move -------------------------------------------

TEST(FileCable, ABothLowSampleWaitsForTheFarEndToLook) {
  cablepath p;
  headless hd;
  cabletiming t = quick();
  t.haltms = 300;
  auto a = cableend(p.path, t), b = cableend(p.path, t);
  ASSERT_TRUE(a && b);
  a->setmcr(1);
  b->setmcr(2);
  EXPECT_EQ(a->getmsr() & LEVELS, 0); // the first zero of a run is returned at once

  // The far end releases its line 100 ms later: the next sample shows that, not a zero.
  std::thread far([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    b->setmcr(3);
  });
  auto t0 = clk::now();
  uint8_t s = a->getmsr();
  long waited = msince(t0);
  far.join();
  EXPECT_EQ(s & LEVELS, MSR_DSR);
  EXPECT_GE(waited, 80);
  EXPECT_LT(waited, 280);

  // A far end that does not move for haltms has halted: after that one wait the zero
  // samples come at once, as from a calculator stopped with its line pulled.
  b->setmcr(2);
  a->getmsr();
  t0 = clk::now();
  EXPECT_EQ(a->getmsr() & LEVELS, 0);
  EXPECT_GE(msince(t0), 250);
  t0 = clk::now();
  for (int i = 0; i < 1000; i++) EXPECT_EQ(a->getmsr() & LEVELS, 0);
  EXPECT_LT(msince(t0), 100);
}

TEST(FileCable, ZeroSamplesCountAtTheFarEndsPaceWhileItLooks) {
  // Both ends keep their lines pulled and both keep looking, as two ends stuck low do: the
  // zero samples come one per look of the other end, so a real stuck-low run still ends in
  // the break, and quickly.
  cablepath p;
  headless hd;
  auto a = cableend(p.path), b = cableend(p.path);
  ASSERT_TRUE(a && b);
  a->setmcr(1);
  b->setmcr(2);
  std::atomic<bool> stop{false};
  std::atomic<long> farlooks{0};
  std::thread far([&] {
    while (!stop) {
      b->getmsr();
      farlooks++;
    }
  });
  auto t0 = clk::now();
  int zeros = 0;
  for (int i = 0; i < 10000; i++) zeros += (a->getmsr() & LEVELS) == 0;
  long took = msince(t0);
  stop = true;
  far.join();
  EXPECT_EQ(zeros, 10000);
  EXPECT_LT(took, 30000);
  EXPECT_GE(farlooks.load(), 9999);
}

// ---- sleeping -------------------------------------------------------------------------------

TEST(FileCable, IdleWaitSleepsAndWakesOnAChange) {
  cablepath p;
  cabletiming t = quick();
  t.idlems = 1000;
  auto a = cableend(p.path, t), b = cableend(p.path, t);
  ASSERT_TRUE(a && b);
  a->getmsr();
  std::thread far([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    b->setmcr(2);
  });
  timespec c0, c1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  auto t0 = clk::now();
  a->idlewait();
  long waited = msince(t0);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  far.join();
  EXPECT_GE(waited, 80);
  EXPECT_LT(waited, 800);
  double cpums = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
  EXPECT_LT(cpums, 20.0); // slept, did not spin
  EXPECT_EQ(a->getmsr() & LEVELS, MSR_CTS);
  // With nothing changing it sleeps its whole time.
  t.idlems = 50;
  cablepath p2;
  auto c = cableend(p2.path, t);
  ASSERT_TRUE(c);
  c->getmsr();
  t0 = clk::now();
  c->idlewait();
  EXPECT_GE(msince(t0), 40);
}

// ---- two processes on a loaded machine ------------------------------------------------------

// Busy loops on every core for as long as it lives.
struct cpuload {
  std::vector<pid_t> pids;
  cpuload() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < n; i++) {
      pid_t p = fork();
      if (p == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test,
        alarm(300);                       // nor a test run that has gone wrong
        volatile unsigned long x = 0;
        for (;;) x = x + 1;
      }
      pids.push_back(p);
    }
  }
  ~cpuload() {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
  }
};

uint8_t pattern(size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 8)); }

TEST(FileCable, TransferBetweenTwoProcessesUnderLoadHasNoSpuriousBreak) {
  constexpr size_t N = 30 * 1024;
  cablepath p;
  resetglobals();
  headless hd;
  auto a = cableend(p.path, cabletiming{});
  ASSERT_TRUE(a);
  linedev *old = setline(a.get());
  cpuload load;

  pid_t child = fork();
  if (child == 0) {
    // The far end: receives N bytes with the link procedures, answers with their sum.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(120);
    a.release(); // the parent's end: not ours to leave
    std::string err;
    auto c = cablefile::open(p.path, err);
    if (!c) _exit(3);
    cableline line(std::move(c));
    setline(&line);
    int status = 0;
    try {
      uint16_t sum = 0;
      for (size_t i = 0; i < N; i++) {
        uint8_t b = recvbyt();
        if (b != pattern(i)) status = 1;
        sum = static_cast<uint16_t>(sum + b);
      }
      sendbyt(sum & 0xFF);
      sendbyt(sum >> 8);
    } catch (linebreak &b) {
      status = 10 + b.kind;
    }
    setline(nullptr);
    _exit(status);
  }

  // Gives up (as the user would, with both Shift keys) when the far end has ended, or
  // when nothing ends within two minutes.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !done; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      siginfo_t si{};
      if (waitid(P_PID, child, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == child) break;
    }
    if (!done) setshiftstate(3);
  });
  int brk = 0;
  uint16_t sum = 0, back = 0;
  auto t0 = clk::now();
  try {
    for (size_t i = 0; i < N; i++) {
      sendbyt(pattern(i));
      sum = static_cast<uint16_t>(sum + pattern(i));
    }
    back = recvbyt();
    back = static_cast<uint16_t>(back | recvbyt() << 8);
  } catch (linebreak &b) {
    brk = b.kind;
  }
  long took = msince(t0);
  done = true;
  watchdog.join();
  int st = 0;
  if (brk) kill(child, SIGKILL);
  waitpid(child, &st, 0);
  setline(old);
  EXPECT_EQ(brk, 0) << "break in the sender (1: given up)";
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "receiver: 1 wrong bytes, 11 user break, 12 stuck-low break";
  EXPECT_EQ(back, sum);
  std::printf("[          ] %zu bytes under load in %ld ms\n", N, took);
}

} // namespace
