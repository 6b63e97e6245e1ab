// The PC against a hostile calculator: the real program's transfers with no terminal, and
// the full-screen commands, against a scripted calculator on the shared-file cable and
// behind a GrayLink on a pseudo-terminal. Whatever the calculator sends, memory stays
// bounded, the break ends every wait, and nothing is saved or reported as a success that is
// not exactly what arrived: a damaged transfer exits 1 with one line that says what went
// wrong and leaves no file (nor a temporary one); an exact one exits 0, and libtifiles reads
// the file as exactly what was sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "graypty.h"
#include "hostile.h"
#include "testutil.h"

namespace {

using namespace hostile;

enum class over { wire, gray };
const char *cablename(over o) { return o == over::wire ? "cable file" : "GrayLink"; }
void PrintTo(over o, std::ostream *os) { *os << cablename(o); }

// The calculator's end on one cable, a folder for the PC to save into (and nothing else),
// and the PC's standard error.
struct rig {
  calcproc::scratch s;
  std::string dir = s.path("save"), errpath = s.path("err");
  std::unique_ptr<wireend> wire;
  std::unique_ptr<ptyend> pty;
  calcend *end = nullptr;
  std::string cableopt;

  explicit rig(over o) {
    mkdir(dir.c_str(), 0700);
    if (o == over::wire) {
      wire = std::make_unique<wireend>(s.path("cable"));
      if (wire->ok()) end = wire.get();
      cableopt = "--cable=" + s.path("cable");
    } else {
      pty = std::make_unique<ptyend>();
      if (pty->ok()) end = pty.get();
      cableopt = "--gray=" + pty->path;
    }
  }
  // The PC holds the cable (behind a GrayLink, there is no telling before it has sent).
  bool joined() const { return !wire || wire->cf->farpresent(); }
  // ... and has said that it waits for the calculator (its first line), the cable opened.
  bool listening() const { return joined() && !lines(errpath).empty(); }
};

// The PC as a script runs it, and the way its run ends.
struct pc {
  calcproc::process p;
  int status = -1;
  pc(const rig &r, std::vector<std::string> args) : p((smallquarantine(), withcable(r, std::move(args))), r.errpath) {}
  static std::vector<std::string> withcable(const rig &r, std::vector<std::string> a) {
    a.insert(a.begin(), r.cableopt);
    return a;
  }
  bool ended() {
    int st = 0;
    if (status < 0 && p.pid > 0 && waitpid(p.pid, &st, WNOHANG) == p.pid) {
      p.pid = -1;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return status >= 0;
  }
  // Its exit status once it ends within ms, else -1 (and it is killed).
  int end(long ms = 30000) {
    waitfor([&] { return ended(); }, ms);
    if (status < 0) p.stop(SIGKILL);
    return status;
  }
};

// How the PC's run must end: by itself; by itself or by SIGINT once the calculator has done
// its worst (a wait with no time limit, as the calculator gives no sign of having given up);
// or by SIGINT alone (nothing has happened that could end it).
enum class ending { self, brk, sigint };
// What must come of it: nothing saved; exactly what was sent; exactly what was sent if the
// PC asked for the damaged packet again (and got it whole), else nothing; a screen dump of
// exactly the screen that was sent.
enum class result { fails, exact, resent, screen };

struct hcase {
  std::string name;
  const char *op; // the transfer: recv, screen or send
  script run;
  ending wire, gray;
  result want;
  std::vector<var> sent = {};
};

const var A = program("A", 12, 1), B = program("BB", 40, 7);
const bytes screenbits = recs::pattern(1024, 0x40); // a TI-85's 128x64 pixels

// Writes a group file of one variable for --send.
std::string sendfile(const rig &r, const var &v) {
  std::string p = r.s.path("a.85g");
  recs::writeall(p, groupfile(5, v.name, v.type, v.data));
  return p;
}

// A variable's bytes cut after n.
bytes cut(const bytes &b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

void trial(const hcase &k, over o) {
  SCOPED_TRACE(k.name + " on the " + cablename(o));
  rig r(o);
  ASSERT_NE(r.end, nullptr) << (r.wire ? r.wire->err : "no pseudo-terminal");
  std::string op = k.op;
  std::string target = r.dir + (op == "screen" ? "/got.scr" : "/got.85g");
  std::vector<std::string> args;
  if (op == "send") args = {"--send=" + sendfile(r, A)};
  else args = {"--" + op + "=" + target};
  pc p(r, args);
  ASSERT_GT(p.p.pid, 0);
  pid_t pid = p.p.pid;
  auto alive = [pid] { return running(pid); };
  peerthread peer(*r.end, k.run, [&] { return (op == "recv" ? r.listening() : r.joined()) && alive(); }, alive);
  ending e = o == over::wire ? k.wire : k.gray;
  if (e != ending::self) {
    EXPECT_TRUE(waitfor([&] { return (peer.c.marked && r.end->drained()) || p.ended(); }))
        << "the calculator's script did not come to its end";
    if (!p.ended()) kill(p.p.pid, SIGINT);
  }
  // The PC has had the calculator's worst (a slow machine may take long to get there), and
  // then ends soon.
  waitfor([&] { return peer.c.marked || peer.done || p.ended(); }, 120000);
  int st = p.end();
  peer.finish();
  said sd(r.errpath);
  ASSERT_NE(st, -1) << "the PC did not end " << (e == ending::brk ? "after SIGINT" : "by itself") << ":\n" << sd.all;
  EXPECT_TRUE(peer.c.marked) << "the hostile packets never reached the PC:\n" << sd.all;

  bool resent = false;
  for (auto &g : peer.c.got) resent = resent || g.cmd == C_ERR;
  result want = k.want == result::resent ? (resent ? result::exact : result::fails) : k.want;
  std::vector<std::string> files = names(r.dir);
  if (want == result::fails) {
    if (e == ending::brk) EXPECT_TRUE(st == 1 || st == 130) << "status " << st << "\n" << sd.all;
    else EXPECT_EQ(st, e == ending::sigint ? 130 : 1) << sd.all;
    EXPECT_TRUE(sd.success.empty()) << "a success reported:\n" << sd.all;
    EXPECT_EQ(sd.other.size(), 1u) << "one line about what went wrong:\n" << sd.all;
    for (auto &l : sd.other) EXPECT_EQ(l.find("for 0 seconds"), std::string::npos) << "a wrong cause: " << l;
    EXPECT_TRUE(files.empty()) << "left in the folder: " << testing::PrintToString(files) << "\n" << sd.all;
  } else if (want == result::screen) {
    EXPECT_EQ(st, 0) << sd.all;
    EXPECT_EQ(sd.success.size(), 1u) << sd.all;
    EXPECT_TRUE(sd.other.empty()) << sd.all;
    EXPECT_EQ(files, std::vector<std::string>{"got.scr"});
    bytes dump = recs::readall(target);
    EXPECT_EQ(bytes(dump.begin() + std::min<size_t>(dump.size(), 57), dump.end()), screenbits);
  } else {
    EXPECT_EQ(st, 0) << sd.all;
    EXPECT_EQ(sd.success.size(), 1u) << sd.all;
    EXPECT_TRUE(sd.other.empty()) << sd.all;
    EXPECT_EQ(files, std::vector<std::string>{"got.85g"});
    std::vector<var> read;
    std::string model;
    EXPECT_TRUE(tifread(target, read, model)) << "libtifiles refuses " << target;
    EXPECT_EQ(model, "TI85");
    EXPECT_EQ(read, k.sent);
  }
}

// ---- the cases ---------------------------------------------------------------------------

// A damaged packet sent again each time the PC asks (0x5A), three times at most.
void badagain(calc &c, const bytes &pkt) {
  for (int i = 0; i < 3; i++) {
    c.send(pkt);
    c.mark();
    if (c.take().cmd != C_ERR) return;
  }
  c.halt(stop::release); // it gives up, as a calculator would
}

// Part of a group, then the next packet cut after n bytes, then the calculator stops.
script cutafter(size_t n, stop how, bool data) {
  return [=](calc &c) {
    c.variable(A);
    if (!data) {
      c.send(cut(packet(c.id, C_VAR, c.header(B)), n));
    } else {
      c.send(packet(c.id, C_VAR, c.header(B)));
      c.answers(2);
      c.ack();
      c.send(cut(packet(c.id, C_DATA, B.data), n));
    }
    c.mark();
    c.halt(how);
  };
}

script withid(uint8_t id) {
  return [=](calc &c) {
    c.id = id;
    c.variable(A, 0, true);
    c.eot();
  };
}

std::vector<hcase> cases() {
  std::vector<hcase> v = {
      // The mark comes before the PC's last answer: a PC that has answered may end at once.
      {"an exact group", "recv",
       [](calc &c) {
         c.variable(A), c.variable(B);
         c.send(packet(c.id, C_EOT));
         c.mark();
         c.answers(1);
       },
       ending::self, ending::self,
       result::exact, {A, B}},
      {"a data packet whose checksum fails, every time", "recv",
       [](calc &c) {
         c.send(packet(c.id, C_VAR, c.header(A)));
         c.answers(2);
         c.ack();
         badagain(c, packet(c.id, C_DATA, A.data, 1));
         c.eot();
       },
       ending::self, ending::self, result::fails},
      {"a data packet whose checksum fails, whole when asked again", "recv",
       [](calc &c) {
         c.send(packet(c.id, C_VAR, c.header(A)));
         c.answers(2);
         c.ack();
         c.send(packet(c.id, C_DATA, A.data, 0x100));
         c.mark();
         if (c.take().cmd == C_ERR) c.send(packet(c.id, C_DATA, A.data)), c.answers(1);
         c.eot();
       },
       ending::self, ending::self, result::resent, {A}},
      {"a variable header whose checksum fails", "recv",
       [](calc &c) {
         badagain(c, packet(c.id, C_VAR, c.header(A), 1));
         c.take();
         c.ack();
         c.send(packet(c.id, C_DATA, A.data));
         c.answers(1);
         c.eot();
       },
       ending::self, ending::self, result::fails},
      {"a second variable under another machine id", "recv",
       [](calc &c) {
         c.variable(A);
         c.id = 0x82;
         c.variable(B, 0, true);
         c.id = 0x85;
         c.eot();
       },
       ending::self, ending::self, result::fails},
      {"a header where data was due", "recv",
       [](calc &c) {
         c.send(packet(c.id, C_VAR, c.header(A)));
         c.answers(2);
         c.ack();
         c.variable(B, 0, true);
         c.eot();
       },
       ending::self, ending::self, result::fails},
      {"a second header of a name already received", "recv",
       [](calc &c) {
         c.variable(A);
         c.variable(A, 0, true);
         c.eot();
       },
       ending::self, ending::self, result::fails},
      {"data with no header before it", "recv",
       [](calc &c) {
         c.send(packet(c.id, C_DATA, B.data));
         c.mark();
         c.answers(1);
         c.group({A});
       },
       ending::self, ending::self, result::fails},
      {"the end of transmission where data was due", "recv",
       [](calc &c) {
         c.send(packet(c.id, C_VAR, c.header(A)));
         c.answers(2);
         c.ack();
         c.send(packet(c.id, C_EOT));
         c.mark();
         c.answers(1);
       },
       ending::self, ending::self, result::fails},
      {"a data packet that announces 0x8001 bytes", "recv",
       [](calc &c) {
         c.variable(A);
         c.send(packet(c.id, C_DATA, {}, 0, 0x8001));
         c.mark();
         c.answers(1);
         c.eot();
       },
       ending::self, ending::self, result::fails},
      {"a data packet that announces 0xFFFF bytes", "recv",
       [](calc &c) {
         c.variable(A);
         c.send(packet(c.id, C_DATA, {}, 0, 0xFFFF));
         c.mark();
         c.answers(1);
         c.eot();
       },
       ending::self, ending::self, result::fails},
      {"more data than the buffer holds", "recv",
       [](calc &c) {
         var big = program("BIG", 0x8000, 3);
         c.send(packet(c.id, C_VAR, c.header(big)));
         c.answers(2);
         c.ack();
         for (int i = 0; i < 2; i++) { // the second overflows the buffer
           c.send(packet(c.id, C_DATA, big.data));
           if (i == 1) c.mark();
           c.answers(1);
         }
         c.eot();
       },
       ending::self, ending::self, result::fails},
      {"no calculator sends", "recv", [](calc &c) { c.mark(), c.halt(stop::release); }, ending::sigint,
       ending::sigint, result::fails},
      {"an exact screen", "screen",
       [](calc &c) {
         c.take();
         c.ack();
         c.send(packet(c.id, C_DATA, screenbits));
         c.mark();
         c.answers(1);
       },
       ending::self, ending::self, result::screen},
      {"a screen of 0x8000 bytes", "screen",
       [](calc &c) {
         c.take();
         c.ack();
         c.send(packet(c.id, C_DATA, recs::pattern(0x8000)));
         c.mark();
         c.answers(1);
       },
       ending::self, ending::self, result::fails},
      {"a screen of 100 bytes", "screen",
       [](calc &c) {
         c.take();
         c.ack();
         c.send(packet(c.id, C_DATA, recs::pattern(100)));
         c.mark();
         c.answers(1);
       },
       ending::self, ending::self, result::fails},
      {"a calculator that stops taking a variable sent to it", "send",
       [](calc &c) {
         c.byte(), c.byte(), c.byte();
         c.mark();
         c.halt(stop::release);
       },
       ending::brk, ending::brk, result::fails},
  };
  for (uint8_t id = 0x8A; id <= 0x8F; id++) {
    char n[64];
    snprintf(n, sizeof n, "a group under the unknown machine id 0x%02X", id);
    v.push_back({n, "recv", withid(id), ending::self, ending::self, result::fails});
  }
  // A packet cut in the middle. A line held low is a stuck cable, the lines released a
  // calculator that gave up, the slot freed one that left: the PC sees each on the cable
  // file. Behind a GrayLink only a hang-up shows; silence is a wait like any other.
  struct cutcase {
    const char *name;
    size_t n;
    bool data;
  } cuts[] = {{"a header cut after its first byte", 1, false},
              {"a header cut after its head", 4, false},
              {"a data packet cut in its data", 9, true}};
  struct stopcase {
    const char *name;
    stop how;
    ending wire, gray;
  } stops[] = {{"a line held low", stop::hold, ending::self, ending::brk},
               {"the lines released", stop::release, ending::self, ending::brk},
               {"the cable left", stop::leave, ending::self, ending::self}};
  for (auto &c : cuts)
    for (auto &s : stops)
      v.push_back({std::string(c.name) + ", then " + s.name, "recv", cutafter(c.n, s.how, c.data), s.wire, s.gray,
                   result::fails});
  return v;
}

const std::vector<hcase> &allcases() {
  static const std::vector<hcase> v = cases();
  return v;
}

// A case's name as a test's: its words run together, each capitalised.
std::string testname(const std::string &s) {
  std::string n;
  bool up = true;
  for (char ch : s) {
    if (!isalnum(static_cast<unsigned char>(ch))) {
      up = true;
      continue;
    }
    n += up ? static_cast<char>(toupper(static_cast<unsigned char>(ch))) : ch;
    up = false;
  }
  return n;
}

struct Hostile : testing::TestWithParam<std::tuple<over, size_t>> {};

TEST_P(Hostile, NothingDamagedIsSavedOrCalledASuccess) {
  auto [o, i] = GetParam();
  trial(allcases()[i], o);
}

INSTANTIATE_TEST_SUITE_P(Cables, Hostile,
                         testing::Combine(testing::Values(over::wire, over::gray),
                                          testing::Range(size_t{0}, allcases().size())),
                         [](const testing::TestParamInfo<std::tuple<over, size_t>> &i) {
                           return std::string(std::get<0>(i.param) == over::wire ? "CableFile_" : "GrayLink_") +
                                  testname(allcases()[std::get<1>(i.param)].name);
                         });

// ---- memory -------------------------------------------------------------------------------

constexpr long GROWTHKB = 8 * 1024; // what a bounded program may gain under a flood

// A flood into a batch behind a GrayLink: transfer after transfer too large for the buffer,
// written as fast as the PC reads them. Its memory stays where it was, and nothing is saved.
TEST(HostileMemory, APcFloodedWithTransfersTooLargeForTheBufferStaysBounded) {
  rig r(over::gray);
  ASSERT_TRUE(r.end);
  pc p(r, {"--batch=" + r.dir});
  ASSERT_TRUE(waitfor([&] { return r.listening() || p.ended(); }));
  ASSERT_FALSE(p.ended()) << said(r.errpath).all;
  long before = rsskb(p.p.pid);
  var big = program("BIG", 0x8000, 9);
  bytes round = packet(0x85, C_VAR, recs::varpayload(0x85, 0x8000, 0x12, "BIG"));
  for (bytes b : {packet(0x85, C_ACK), packet(0x85, C_DATA, big.data), packet(0x85, C_DATA, big.data)})
    round.insert(round.end(), b.begin(), b.end());
  // What the PC answers is read meanwhile, so that it never waits to write.
  std::atomic<bool> stopread{false};
  std::thread reader([&] {
    uint8_t b;
    while (!stopread)
      if (!r.pty->get(b)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  enum { ROUNDS = 32 }; // 2 MB, 64 times the buffer
  pid_t pid = p.p.pid;
  std::thread watch([&] { // a PC that ends takes nothing more: the flood ends with it
    while (!stopread && running(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.pty->quit = true;
  });
  bool sent = true;
  for (int i = 0; i < ROUNDS && sent; i++) sent = r.pty->putall(round);
  bool taken = sent && waitfor([&] { return r.pty->drained() || !running(p.p.pid); });
  long after = running(p.p.pid) ? rsskb(p.p.pid) : -1;
  stopread = true;
  r.pty->quit = true;
  reader.join();
  watch.join();
  if (!p.ended()) kill(p.p.pid, SIGINT);
  int st = p.end();
  said sd(r.errpath);
  ASSERT_TRUE(taken) << "the PC stopped reading the flood:\n" << sd.all;
  ASSERT_GT(after, 0) << "the PC did not outlive the flood:\n" << sd.all;
  EXPECT_LT(after - before, GROWTHKB) << before << " KB before, " << after << " KB after";
  EXPECT_EQ(st, 130) << sd.all;
  EXPECT_TRUE(sd.success.empty()) << sd.all;
  EXPECT_TRUE(names(r.dir).empty());
}

// The calculator behind a GrayLink, under a PC that writes screen requests and reads
// nothing: it may stop answering or drop the link, but its memory stays within a few MB.
TEST(HostileMemory, TheGrayLinkCalculatorUnderScreenRequestsItCannotAnswerStaysBounded) {
  smallquarantine();
  graycalc calc;
  ASSERT_FALSE(calc.path.empty());
  int fd = open(calc.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << calc.path;
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  long before = rsskb(calc.pid);
  bytes req;
  for (int i = 0; i < 2000; i++) req.insert(req.end(), {0x05, C_SCR, 0, 0});
  // 100,000 requests, as many as the calculator takes: one that stops reading ends the flood.
  size_t written = 0, total = req.size() * 50;
  auto still = clk::now();
  while (written < total && clk::now() - still < std::chrono::seconds(5)) {
    pollfd pf{fd, POLLOUT, 0};
    if (poll(&pf, 1, 50) <= 0) continue;
    size_t at = written % req.size();
    ssize_t n = write(fd, req.data() + at, req.size() - at);
    if (n > 0) written += static_cast<size_t>(n), still = clk::now();
  }
  long after = rsskb(calc.pid);
  close(fd);
  ASSERT_TRUE(running(calc.pid)) << "the calculator did not outlive the flood";
  EXPECT_GT(written, 4000u) << "it took almost nothing";
  EXPECT_LT(after - before, GROWTHKB) << before << " KB before, " << after << " KB after " << written / 4
                                      << " requests";
}

// ---- the break in the full-screen commands ------------------------------------------------

// Each command's wait, with the calculator stalled where it leaves the PC waiting for ever:
// the break (Ctrl-C, as both Shift keys) ends it, the command loop comes back, nothing is
// saved and nothing is said to have gone through.
TEST(HostileBreak, TheBreakEndsEveryWaitOfTheFullScreenCommands) {
  struct bcase {
    const char *name;
    std::string keys; // the command and its answers
    script run;
  } cases[] = {
      {"R with no calculator sending", "r", [](calc &c) { c.mark(), c.halt(stop::release); }},
      {"R with a header cut after its head", "r",
       [](calc &c) {
         c.variable(A);
         c.send(cut(packet(c.id, C_VAR, c.header(B)), 4));
         c.mark();
         c.halt(stop::release);
       }},
      {"S with the screen never sent", "s",
       [](calc &c) {
         c.take();
         c.ack();
         c.mark();
         c.halt(stop::release);
       }},
      {"X with the calculator no longer taking bytes", "xa.85g\r",
       [](calc &c) {
         c.byte(), c.byte(), c.byte();
         c.mark();
         c.halt(stop::release);
       }},
      {"B with no calculator sending", "b", [](calc &c) { c.mark(), c.halt(stop::release); }},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.name);
    recs::scratchdir dir;
    recs::writeall("a.85g", groupfile(5, A.name, A.type, A.data));
    std::string cable = dir.path + "/cable";
    wireend w(cable);
    ASSERT_TRUE(w.ok()) << w.err;
    peerthread peer(w, k.run, [&] { return w.cf->farpresent(); });
    bool stuck = false;
    auto deadline = clk::now() + std::chrono::seconds(60);
    auto ready = [&](size_t n) {
      return [&, n] {
        if (count(screen(), "Ready.") >= n) return true;
        if (clk::now() < deadline) return false;
        stuck = true;
        setshiftstate(3); // the real Shift keys, so that the test ends
        return true;
      };
    };
    headless hd;
    stepkeys keys({{k.keys, ready(1)},
                   {"\x03", [&] { return peer.c.marked || clk::now() > deadline; }},
                   {"q", ready(2)}});
    setkeys(&keys);
    std::string opt = "--cable=" + cable;
    int st = runprogram({opt.c_str()}); // on a link of its own, which leaves the cable as the run ends
    setshiftstate(0);
    peer.finish();
    EXPECT_TRUE(peer.c.marked) << screen();
    EXPECT_FALSE(stuck) << "the break did not end the wait:\n" << screen();
    EXPECT_EQ(st, 1) << screen();
    EXPECT_FALSE(shows("Done!")) << screen();
    EXPECT_FALSE(shows("successfully")) << screen();
    std::vector<std::string> left = dir.names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.85g", "cable"})) << screen();
  }
}

} // namespace
