// The GrayLink on real parts: the program's commands through libticables2's GrayLink on a
// real pseudo-terminal, against the virtual calculator in a process of its own
// (marqil --calc --gray=pty): R, X, S, talk mode, the break and a wait with no time limit.
// And what goes wrong: a far end that answers garbage, one that hangs up in the middle of
// a transfer, a path that is no tty or is not there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "cable/bytecable.h"
#include "cable/ticables.h"
#include "console/headless.h"
#include "graypty.h"
#include "records.h"
#include "testutil.h"
#include "vcalc/vcalc.h"

namespace {

using recs::bytes;
using clk = std::chrono::steady_clock;

bool contains(const bytes &b, const std::string &s) {
  return std::search(b.begin(), b.end(), s.begin(), s.end()) != b.end();
}

// Runs the program on the GrayLink of path with these steps of keys, on a link of the
// session's that keeps the cable until the session ends.
struct graysession {
  ptysonly devices;
  headless hd;
  stepkeys keys;
  tilink L;
  int status;
  graysession(const std::string &gray, std::vector<stepkeys::step> steps) : keys(std::move(steps)) {
    setkeys(&keys);
    std::string opt = "--gray=" + gray;
    status = runprogram(L, {opt.c_str()});
  }
};

TEST(GrayLink, ReceivesTheCalculatorsMemoryWhenItsUserPressesSend) {
  for (const char *model : {"85", "82"}) {
    SCOPED_TRACE(model);
    graycalc calc(model);
    ASSERT_FALSE(calc.path.empty());
    recs::scratchdir dir;
    std::string name = std::string("mem.") + model + "g";
    graysession s(calc.path, {{"r"}, {name + "\r", showing("Waiting..."), [&] { calc.presssend(); }}});
    EXPECT_TRUE(shows("Done!")) << screen();
    bytes f = recs::readall(dir.path + "/" + name);
    ASSERT_GT(f.size(), 53u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), std::string("**TI") + model + "**");
    EXPECT_TRUE(contains(f, "DEMO"));
  }
}

TEST(GrayLink, SendsAGroupFileThatTheCalculatorThenSendsBack) {
  graycalc calc;
  ASSERT_FALSE(calc.path.empty());
  recs::scratchdir dir;
  bytes d = recs::pattern(300, 7);
  d[0] = 44, d[1] = 1; // a program's own length word
  recs::writeall("new.85g", groupfile(5, "NEWPROG", 0x12, d));
  graysession s(calc.path, {{"x"},
                            {"new.85g\r"},
                            {"r", showing("Data transfered successfully")},
                            {"back.85g\r", showing("Waiting..."), [&] { calc.presssend(); }}});
  EXPECT_TRUE(shows("Done!")) << screen();
  EXPECT_TRUE(shows("name NEWPROG")) << screen();
  bytes f = recs::readall(dir.path + "/back.85g");
  EXPECT_TRUE(contains(f, "NEWPROG"));
  EXPECT_TRUE(std::search(f.begin(), f.end(), d.begin(), d.end()) != f.end());
}

TEST(GrayLink, FetchesAndShowsTheScreen) {
  for (const char *model : {"85", "82"}) {
    SCOPED_TRACE(model);
    graycalc calc(model);
    ASSERT_FALSE(calc.path.empty());
    recs::scratchdir dir;
    // The model first (the TI-82 answers only requests made to a TI-82); S shows the
    // screen, pausing every 25 rows, then asks where to save it.
    graysession s(calc.path, {{model[1] == '2' ? "2s" : "5s"}, {"  scr.bin\r"}});
    EXPECT_TRUE(shows("Done!")) << screen();
    bytes f = recs::readall(dir.path + "/scr.bin");
    EXPECT_GT(f.size(), std::string(model) == "85" ? 1024u : 768u);
  }
}

TEST(GrayLink, TalkModeCarriesRawBytesBothWays) {
  graycalc calc;
  ASSERT_FALSE(calc.path.empty());
  // Typed raw, the four bytes of a screen request; the calculator's acknowledge and the
  // start of its screen packet come back into the receive pane.
  const std::string answer("\x85V\0\0\x85\x15", 6);
  bool saw = false; // leaving talk mode clears the panes: what they showed is kept here
  auto received = [&] {
    for (int y = 17; y <= 23; y++)
      if (rowtext(y).find(answer) != std::string::npos) saw = true;
    return saw;
  };
  graysession s(calc.path, {{"t"}, {std::string("\x05m\0\0", 4), showing("Talk Started")}, {"\x03", received}});
  EXPECT_TRUE(saw);
  EXPECT_TRUE(shows("[Talk Terminated]")) << screen();
}

TEST(GrayLink, TheBreakEndsAWaitForTheCalculatorWithinAFractionOfASecond) {
  graycalc calc;
  ASSERT_FALSE(calc.path.empty());
  clk::time_point waiting{}, broke{};
  graysession s(calc.path, {{"r"},
                            {"", showing("Waiting..."), [&] { waiting = clk::now(); }},
                            {"\x03", [&] { return clk::now() - waiting > std::chrono::milliseconds(500); },
                             [&] { broke = clk::now(); }}});
  auto took = clk::now() - broke;
  EXPECT_TRUE(shows(" Cable: the GrayLink on " + calc.path + ".")) << screen();
  EXPECT_TRUE(shows("User break.")) << screen();
  EXPECT_FALSE(shows("Done!"));
  EXPECT_EQ(lastrowof("Ready."), rowof("User break.") + 2) << screen();
  // A tenth of a second in principle (the library's read timeout); generous under load.
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(GrayLink, AWaitHasNoTimeLimit) {
  graycalc calc;
  ASSERT_FALSE(calc.path.empty());
  recs::scratchdir dir;
  clk::time_point waiting{};
  // libticables2 gives up a read after 1.5 s by default; SEND comes after 3 s.
  graysession s(calc.path, {{"r"},
                            {"", showing("Waiting..."), [&] { waiting = clk::now(); }},
                            {"late.85g\r", [&] { return clk::now() - waiting > std::chrono::seconds(3); },
                             [&] { calc.presssend(); }}});
  EXPECT_TRUE(shows("Done!")) << screen();
}

// ---- a far end that misbehaves ----------------------------------------------------------

// A pseudo-terminal pair held by the test: the program opens the slave as its GrayLink;
// the test writes the far end's bytes into the master.
struct ptyend {
  int master = -1, slave = -1; // the test's own slave fd: how much waits unread there
  std::string path;
  ptyend() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) || unlockpt(master)) return;
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~ptyend() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  size_t unread() const {
    int n = 0;
    ioctl(slave, FIONREAD, &n);
    return static_cast<size_t>(n);
  }
  void hangup() {
    close(slave), close(master);
    slave = master = -1;
  }
};

// Writes b into the master from a thread of its own (the pseudo-terminal holds only so
// much), until all is written or stop.
struct feeder {
  std::atomic<bool> stop{false};
  std::atomic<size_t> written{0};
  std::thread t;
  feeder(int fd, bytes b) {
    t = std::thread([this, fd, b = std::move(b)] {
      while (!stop && written < b.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = write(fd, b.data() + written, b.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
      }
    });
  }
  ~feeder() {
    stop = true;
    t.join();
  }
};

TEST(GrayLink, GarbageFromTheFarEndMakesMessagesNotACrash) {
  ptyend far;
  ASSERT_FALSE(far.path.empty());
  fcntl(far.master, F_SETFL, fcntl(far.master, F_GETFL) | O_NONBLOCK);
  // A head that announces too much, then bytes that make no packet.
  bytes junk = {0x85, 0x06, 0xFF, 0xFF};
  for (int i = 0; i < 300; i++) junk.push_back(static_cast<uint8_t>(i * 37 + 11));
  std::unique_ptr<feeder> f;
  graysession s(far.path, {{"r"},
                           {"", showing("Waiting..."), [&] { f = std::make_unique<feeder>(far.master, junk); }},
                           {"\x03", [&] { return f->written == junk.size() && far.unread() == 0; }},
                           {"5", showing("Ready.")}});
  EXPECT_TRUE(shows("hdrlen too big: -1")) << screen();
  EXPECT_TRUE(shows("User break.")) << screen();
  EXPECT_FALSE(shows("Done!"));
  EXPECT_TRUE(shows("Protocol set to TI-85.")) << screen(); // usable afterwards
}

TEST(GrayLink, AFloodLongerThanTheBufferStopsTheTransfer) {
  ptyend far;
  ASSERT_FALSE(far.path.empty());
  fcntl(far.master, F_SETFL, fcntl(far.master, F_GETFL) | O_NONBLOCK);
  // Data packets of the largest length a packet may announce, with their checksums.
  bytes flood;
  for (int p = 0; p < 3; p++) {
    bytes d = recs::pattern(0x7FFF, static_cast<uint8_t>(p));
    flood.insert(flood.end(), {0x85, C_DATA, 0xFF, 0x7F});
    flood.insert(flood.end(), d.begin(), d.end());
    unsigned sum = 0;
    for (uint8_t b : d) sum += b;
    flood.push_back(static_cast<uint8_t>(sum)), flood.push_back(static_cast<uint8_t>(sum >> 8));
  }
  std::unique_ptr<feeder> f;
  graysession s(far.path, {{"r"},
                           {"", showing("Waiting..."), [&] { f = std::make_unique<feeder>(far.master, flood); }},
                           {"5", showing("Transfer too large for the buffer")}});
  f.reset();
  EXPECT_TRUE(shows("Transfer too large for the buffer: stopped.")) << screen();
  EXPECT_FALSE(shows("Done!"));
  EXPECT_TRUE(shows("Protocol set to TI-85.")) << screen();
}

// A figure of /proc/PID/status, in kB (-1 when it cannot be read).
long procstatus(pid_t pid, const std::string &field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(f, l);)
    if (l.compare(0, field.size(), field) == 0) return atol(l.c_str() + field.size());
  return -1;
}

// A PC that asks for the screen again and again and reads nothing: the calculator behind the
// GrayLink keeps at most a bounded queue of answers (what does not fit is dropped whole), so
// its memory stays within a few MB however long the PC goes on. After 40,000 requests (whose
// answers, kept, would be 41 MB) the PC reads, and the answer to its last packet comes.
TEST(GrayLink, TheCalculatorsMemoryStaysBoundedUnderRequestsNobodyReads) {
  // A sanitizer's allocator would keep what is freed: ask it to keep little.
  const char *asan = getenv("ASAN_OPTIONS");
  std::string before = asan ? asan : "";
  setenv("ASAN_OPTIONS", (before + (before.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
  graycalc calc;
  if (asan) {
    setenv("ASAN_OPTIONS", before.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  ASSERT_FALSE(calc.path.empty());
  int fd = open(calc.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  // The answer the PC waits for at the end: clear to send, which no screen answer holds.
  const std::string cts = {'\x85', '\x09', '\0', '\0'};
  {
    vcalc c(85);
    bytes ans = {0x85, C_ACK, 0, 0, 0x85, C_DATA, 0x00, 0x04};
    ans.insert(ans.end(), c.screen.begin(), c.screen.end());
    unsigned sum = 0;
    for (uint8_t b : c.screen) sum += b;
    ans.push_back(static_cast<uint8_t>(sum)), ans.push_back(static_cast<uint8_t>(sum >> 8));
    bytes twice = ans;
    twice.insert(twice.end(), ans.begin(), ans.end());
    ASSERT_FALSE(contains(twice, cts));
  }
  long hwm0 = procstatus(calc.pid, "VmHWM:");
  ASSERT_GT(hwm0, 0);

  bytes flood;
  for (int i = 0; i < 40000; i++) flood.insert(flood.end(), {0x05, C_SCR, 0, 0});
  for (size_t done = 0; done < flood.size();) {
    pollfd p{fd, POLLOUT, 0};
    ASSERT_GT(poll(&p, 1, 60000), 0) << "the calculator stopped taking the PC's bytes after " << done;
    ssize_t n = write(fd, flood.data() + done, flood.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
  }
  // A variable header of the PC's: answered with an acknowledge and clear to send once the
  // calculator has come to it, after everything before it. Sent again whenever the answers
  // stand still, as one that came while the queue was full is dropped too.
  const bytes hdr = {0x05, C_VAR, 7, 0, 7, 0, 0x0C, 3, 'M', 'S', 'G', 0xFD, 0x00};
  std::string got;
  bool answered = false;
  for (auto t0 = clk::now(); !answered && clk::now() - t0 < std::chrono::seconds(120);) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      answered = got.find(cts) != std::string::npos;
      if (got.size() > 16) got.erase(0, got.size() - 16);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) == 0) {
      ASSERT_EQ(write(fd, hdr.data(), hdr.size()), static_cast<ssize_t>(hdr.size()));
    }
  }
  EXPECT_TRUE(answered);
  long hwm = procstatus(calc.pid, "VmHWM:");
  EXPECT_LT(hwm - hwm0, 8 * 1024) << "kB at most, after " << hwm0;
  close(fd);
}

TEST(GrayLink, TheBreakEndsASendThatTheFarEndStopsTaking) {
  ptyend far;
  ASSERT_FALSE(far.path.empty());
  recs::scratchdir dir;
  recs::writeall("big.85g", groupfile(5, "BIG", 0x12, recs::pattern(30000, 5)));
  // The far end's acknowledge and clear to send are there in advance (once the program has
  // opened the cable, which empties it); then it reads nothing, and the data packet fills
  // the pseudo-terminal until a write would wait.
  const bytes answers = {0x85, C_ACK, 0, 0, 0x85, C_CTS, 0, 0};
  auto answer = [&] { EXPECT_EQ(write(far.master, answers.data(), answers.size()), 8); };
  size_t queued = 0;
  clk::time_point still = clk::now();
  auto stalled = [&] { // what the program wrote has stopped growing for half a second
    int n = 0;
    ioctl(far.master, FIONREAD, &n);
    if (static_cast<size_t>(n) != queued) queued = static_cast<size_t>(n), still = clk::now();
    return queued > 0 && clk::now() - still > std::chrono::milliseconds(500);
  };
  graysession s(far.path, {{"x", showing("Ready."), answer}, {"big.85g\r"}, {"\x03", stalled}});
  EXPECT_GT(queued, 100u);
  EXPECT_LT(queued, 30000u); // the pseudo-terminal was full before the packet was out
  EXPECT_TRUE(shows("User break.")) << screen();
  EXPECT_FALSE(shows("Data transfered successfully"));
}

// The head of a variable header, then nothing: a calculator in the middle of a packet does
// not pause, so R says in one line that it gave the transfer up, and the keys go on.
TEST(GrayLink, AFarEndThatGoesStillMidPacketEndsTheReceiveWithOneLine) {
  ptyend far;
  ASSERT_FALSE(far.path.empty());
  graysession s(far.path, {{"r"},
                           {"", showing("Waiting..."),
                            [&] {
                              bytes head = {0x85, 0x06, 0x0A, 0x00, 0x05};
                              ASSERT_EQ(write(far.master, head.data(), head.size()), 5);
                            }},
                           {"5", showing("the calculator gave it up.")}});
  EXPECT_TRUE(shows(" Nothing more came for 3 seconds in the middle of the transfer: the calculator gave it up. "))
      << screen();
  EXPECT_EQ(count(screen(), "Nothing more came"), 1u) << screen();
  EXPECT_FALSE(shows("Save to file?"));
  EXPECT_TRUE(shows("Protocol set to TI-85.")) << screen();
}

TEST(GrayLink, AFarEndThatHangsUpMidTransferLeavesTheLinkUnplugged) {
  ptyend far;
  ASSERT_FALSE(far.path.empty());
  // The head of a variable header, then the far end goes.
  graysession s(far.path, {{"r"},
                           {"", showing("Waiting..."),
                            [&] {
                              bytes head = {0x85, 0x06, 0x0A, 0x00, 0x05};
                              ASSERT_EQ(write(far.master, head.data(), head.size()), 5);
                            }},
                           {"", [&] { return far.unread() == 0; }, [&] { far.hangup(); }},
                           {"r", showing("Lost the GrayLink")},
                           {"\x03", [] { return count(screen(), "Waiting...") == 2; }}});
  EXPECT_TRUE(shows(" Lost the GrayLink on " + far.path + ": it hung up")) << screen();
  EXPECT_FALSE(shows("Done!"));
  EXPECT_EQ(cableof(s.L), nullptr);
  // The next R waits on the unplugged link until the break.
  EXPECT_TRUE(shows("User break.")) << screen();
}

TEST(GrayLink, APathThatIsNoTtyOrIsMissingSaysSoAndTheProgramCarriesOn) {
  recs::scratchdir dir;
  recs::writeall("plain", {1, 2, 3});
  struct kase {
    std::string path, says;
  } cases[] = {
      {dir.path + "/plain", " " + dir.path + "/plain is not a tty: --gray wants the GrayLink's serial device."},
      {dir.path + "/none", " There is no " + dir.path + "/none: is the GrayLink's adapter plugged in?"},
      {dir.path, " Can't open " + dir.path + ": Is a directory."},
  };
  for (const kase &c : cases) {
    SCOPED_TRACE(c.path);
    graysession s(c.path, {{"r"}, {"\x03", showing("Waiting...")}});
    EXPECT_TRUE(shows(c.says)) << screen();
    EXPECT_EQ(cableof(s.L), nullptr);
    EXPECT_TRUE(shows("User break.")) << screen();
  }
}

// Opening the device fails: each reason with what fixes it (through a seam: the errors of a
// real device that this machine has none of).
TEST(GrayLink, ADeviceThatCannotBeOpenedSaysWhy) {
  struct failing : ptysonly {
    int err = 0;
    int open(const char *, int) override { return errno = err, -1; }
  };
  struct kase {
    int err;
    std::string says;
  } cases[] = {
      {ENOENT, " There is no /dev/ttyUSB7: is the GrayLink's adapter plugged in?"},
      {ENXIO, " There is no /dev/ttyUSB7: is the GrayLink's adapter plugged in?"},
      {EACCES, " No permission on /dev/ttyUSB7: sudo adduser $USER dialout, log in again."},
      {EBUSY, " /dev/ttyUSB7 is busy: another program has it open."},
      {EIO, " Can't open /dev/ttyUSB7: Input/output error."},
  };
  for (const kase &c : cases) {
    SCOPED_TRACE(c.says);
    failing f;
    f.err = c.err;
    headless hd;
    stepkeys keys({{"r"}, {"\x03", showing("Waiting...")}});
    setkeys(&keys);
    tilink L;
    runprogram(L, {"--gray=/dev/ttyUSB7"});
    EXPECT_TRUE(shows(c.says)) << screen();
    EXPECT_EQ(cableof(L), nullptr);
    EXPECT_TRUE(shows("User break.")) << screen();
  }
}

TEST(GrayLink, TheDeviceIsTheProgramsAloneWhileTheCableIsOpen) {
  struct watching : ptysonly {
    std::vector<unsigned long> reqs;
    int ioctl(int fd, unsigned long req, void *arg) override {
      reqs.push_back(req);
      return ptysonly::ioctl(fd, req, arg);
    }
  };
  ptyend far;
  ASSERT_FALSE(far.path.empty());
  watching w;
  {
    std::string err;
    std::unique_ptr<bytecable> c = makegraylink(far.path, err);
    ASSERT_NE(c, nullptr) << err;
    EXPECT_EQ(w.reqs, std::vector<unsigned long>{TIOCEXCL});
  }
  EXPECT_EQ(w.reqs, (std::vector<unsigned long>{TIOCEXCL, TIOCNXCL}));
}

} // namespace

// A packet comes in as blocks, not byte by byte: the 5,000 bytes of a program's data packet
// take a few of the library's reads, the observer's progress rises to the whole length with
// the bytes told so far already in the record, and what is received is the program's data
// to the byte. The send of it back goes out in a few writes too, and the calculator then
// holds the same bytes.
TEST(GrayLink, APacketMovesInAFewCallsWithItsProgressAndEveryByte) {
  struct counting : ticablesys {
    ticablesys *real = &ticablesseam::real();
    ticablesseam use{*this};
    long recvs = 0, bytesin = 0;
    CableHandle *handle_new(CableModel m, CablePort p) override { return real->handle_new(m, p); }
    void handle_del(CableHandle *h) override { real->handle_del(h); }
    int set_device(CableHandle *h, const char *d) override { return real->set_device(h, d); }
    void set_timeout(CableHandle *h, unsigned t) override { real->set_timeout(h, t); }
    int open(CableHandle *h) override { return real->open(h); }
    int close(CableHandle *h) override { return real->close(h); }
    int send(CableHandle *h, uint8_t *d, uint32_t n) override { return real->send(h, d, n); }
    int recv(CableHandle *h, uint8_t *d, uint32_t n) override {
      int r = real->recv(h, d, n);
      recvs++;
      if (r == 0) bytesin += n;
      return r;
    }
    int check(CableHandle *h, CableStatus *s) override { return real->check(h, s); }
    int usbdevices(std::vector<int> &p) override { return real->usbdevices(p); }
    std::string error(int code) override { return real->error(code); }
    int anytty(CableHandle *h) override { return real->anytty(h); }
  };
  // What the observer was told of the long packet: each count, and whether the record held
  // the program's bytes up to it at that moment.
  struct watcher : linkobserver {
    bytes want;
    std::vector<unsigned> told;
    bool intact = true;
    void progress(const uint8_t *rec, unsigned done) override {
      if (static_cast<size_t>(rec[2] | rec[3] << 8) != want.size()) return;
      told.push_back(done);
      if (done <= want.size()) intact = intact && std::equal(want.begin(), want.begin() + done, rec + 4);
    }
  };
  ptysonly devices;
  recs::scratchdir dir;
  bytes d = recs::pattern(5000, 3);
  d[0] = static_cast<uint8_t>(4998 & 0xFF), d[1] = static_cast<uint8_t>(4998 >> 8);
  recs::writeall("big.85g", groupfile(5, "BIG", 0x12, d));
  graycalc calc("85", {"--sim-load=" + std::string(dir.path) + "/big.85g"});
  ASSERT_FALSE(calc.path.empty());
  counting lib;
  std::string err;
  std::unique_ptr<bytecable> c = makegraylink(calc.path, err);
  ASSERT_TRUE(c) << err;
  tilink L(std::make_unique<bytelink>(std::move(c)));
  watcher w;
  w.want = d;
  L.observer = &w;
  calc.presssend();
  recvreport r = L.recv(0);
  EXPECT_EQ(r.how, recvreport::DONE);
  EXPECT_EQ(r.badsums, 0);
  // The data packet's record holds the program to the byte.
  bool found = false;
  recbuf b = L.records();
  for (size_t off = 0; off < b.limit(); off = b.next(off))
    if (b.len(off) == d.size()) found = std::equal(d.begin(), d.end(), L.h + off + 4);
  EXPECT_TRUE(found);
  EXPECT_GT(lib.bytesin, 5000);
  EXPECT_LT(lib.recvs, lib.bytesin / 20) << lib.recvs << " reads for " << lib.bytesin << " bytes";
  ASSERT_GE(w.told.size(), 3u);
  EXPECT_EQ(w.told.front(), 0u);
  EXPECT_EQ(w.told[w.told.size() - 2], d.size());
  EXPECT_EQ(w.told.back(), PKT_DONE);
  EXPECT_TRUE(std::is_sorted(w.told.begin(), w.told.end() - 1));
  EXPECT_TRUE(w.intact);
  EXPECT_LT(w.told.size(), 200u); // per block, not per byte

  // Sent back under another name: the calculator holds the same bytes.
  recs::writeall("back.85g", groupfile(5, "BACK", 0x12, d));
  FILE *f = fopen("back.85g", "rb");
  ASSERT_NE(f, nullptr);
  w.told.clear();
  sendresult s = L.sendgroup(readgroup(f, "back.85g", HSIZE));
  fclose(f);
  EXPECT_EQ(s.how, sendresult::SENT);
  ASSERT_GE(w.told.size(), 3u);
  EXPECT_EQ(w.told[w.told.size() - 2], d.size());
  EXPECT_EQ(w.told.back(), PKT_DONE);
  EXPECT_LT(w.told.size(), 200u);
  calc.presssend();
  r = L.recv(0);
  EXPECT_EQ(r.how, recvreport::DONE);
  int copies = 0;
  b = L.records();
  for (size_t off = 0; off < b.limit(); off = b.next(off))
    if (b.len(off) == d.size() && std::equal(d.begin(), d.end(), L.h + off + 4)) copies++;
  EXPECT_EQ(copies, 2); // BIG and BACK
}
