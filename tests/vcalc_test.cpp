// The virtual calculator: its bit level against a small PC-side driver of this test (bits on
// the wires, late answers, a line held low, dropped and flipped bits, silence), and its
// packet exchanges against the PC's own link procedures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "console/console.h"
#include "console/headless.h"
#include "data/groupfile.h"
#include "cable/simcable.h"
#include "vcalc/vcalc.h"
#include "records.h"
#include "testutil.h"
#include "link/link.h"
#include "options.h"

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

// ---- packet exchanges against the PC's link procedures --------------------------------

namespace {

bool nodata(uint8_t cmd) { return cmd == C_ACK || cmd == C_CTS || cmd == C_EOT; }

// A record of the link's buffer as the receive left it (acknowledges stored as their four
// head bytes).
struct rec {
  uint8_t id, cmd;
  uint16_t len;
  bytes data;
};
std::vector<rec> records(const tilink &L) {
  const uint8_t *h = L.h;
  const uint32_t hl = L.hl;
  std::vector<rec> v;
  for (uint32_t at = 0; at + 4 <= hl;) {
    rec r{h[at], h[at + 1], static_cast<uint16_t>(h[at + 2] | h[at + 3] << 8), {}};
    uint32_t n = nodata(r.cmd) ? 0 : r.len;
    r.data.assign(h + at + 4, h + std::min<uint32_t>(at + 4 + n, hl));
    v.push_back(r);
    at += 4 + n;
  }
  return v;
}

bytes cat(bytes a, const bytes &b) { return a.insert(a.end(), b.begin(), b.end()), a; }
bytes le(unsigned n) { return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}; }

// A group file of the model (85 or 82) with these chunks.
bytes groupfile(int model, const std::vector<bytes> &chunks) {
  return recs::groupfile(modelnumbered(model)->filecode, recs::section(chunks));
}

struct scratch {
  std::filesystem::path dir;
  scratch() {
    dir = std::filesystem::temp_directory_path() / ("vcalc_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  ~scratch() { std::filesystem::remove_all(dir); }
  std::string write(const std::string &name, const bytes &b) {
    std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<long>(b.size()));
    return p;
  }
};

struct VcalcProto : ::testing::Test {
  headless hd;
  std::unique_ptr<guardedline> line;
  std::unique_ptr<screenlink> link; // the PC's link over line, made afresh with each calculator
  vcalc *calc = nullptr;
  scratch tmp;

  void TearDown() override { link.reset(); }
  void plug(int model) { plug(std::make_unique<vcalc>(model)); }
  void plug(std::unique_ptr<vcalc> c) {
    calc = c.get();
    attach(std::make_unique<guardedline>(std::move(c), 3000000));
  }
  // A new link, as at the program's start, over the line l.
  void attach(std::unique_ptr<guardedline> l) {
    link.reset();
    line = std::move(l);
    link = std::make_unique<screenlink>(*line);
    link->release();
  }
  // The X command's procedure on a file written for the test.
  void sendgroup(const bytes &contents) {
    std::string p = tmp.write("x.grp", contents);
    FILE *f = fopen(p.c_str(), "rb");
    ASSERT_TRUE(f);
    link->sendgroup(readgroup(f, p, HSIZE));
    fclose(f);
  }
  // The PC's screen request, as the S command makes it.
  void screenrequest() {
    link->sendack(C_SCR);
    link->recv(5);
  }
  // The calculator's next packet, read whole into the buffer: a skip with this reason.
  void expectskip(uint8_t reason) {
    link->hl = 0;
    link->gethdr();
    std::vector<rec> r = records(*link);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].cmd, C_SKIP);
    EXPECT_EQ(r[0].data, bytes{reason});
  }
  // Sends a packet byte by byte, with a checksum off by `off`.
  void rawpacket(uint8_t cmd, const bytes &d, int off) {
    unsigned sum = off;
    for (uint8_t b : d) sum += b;
    for (uint8_t b : cat(cat(bytes{link->ctype, cmd}, le(static_cast<unsigned>(d.size()))), d)) link->sendbyt(b);
    if (!d.empty()) link->sendbyt(static_cast<uint8_t>(sum)), link->sendbyt(static_cast<uint8_t>(sum >> 8));
  }
};

// The group that a calculator's SEND leaves in the link's buffer: each variable's header, the
// calculator's acknowledge of the clear to send, its data; then the end of transmission.
void expectgroup(const vcalc &c, const std::vector<rec> &r) {
  ASSERT_EQ(r.size(), 3 * c.vars.size() + 1);
  for (size_t i = 0; i < c.vars.size(); i++) {
    SCOPED_TRACE(i);
    const rec &hd = r[3 * i], &ak = r[3 * i + 1], &dt = r[3 * i + 2];
    EXPECT_EQ(hd.id, c.id);
    EXPECT_EQ(hd.cmd, C_VAR);
    EXPECT_EQ(hd.data, c.vars[i].hdr);
    EXPECT_EQ(ak.cmd, C_ACK);
    EXPECT_EQ(dt.cmd, C_DATA);
    EXPECT_EQ(dt.data, c.vars[i].data);
  }
  EXPECT_EQ(r.back().id, c.id);
  EXPECT_EQ(r.back().cmd, C_EOT);
}

TEST_F(VcalcProto, SendsItsMemoryAsAGroupWhenThePcListens) {
  for (int model : {85, 82}) {
    SCOPED_TRACE(model);
    plug(model);
    link->ctype = model == 85 ? 2 : 5; // the model the user chose does not matter: the packets tell
    link->recv(0);
    EXPECT_EQ(link->ctype, model == 85 ? 5 : 2);
    expectgroup(*calc, records(*link));
    EXPECT_GE(calc->vars.size(), 5u);
    EXPECT_TRUE(calc->idle());
  }
}

TEST_F(VcalcProto, PressesSendOnlyOnceThePcHasListenedOnTheIdleLinkAWhile) {
  auto c = std::make_unique<vcalc>(85);
  vcalc *vc = c.get();
  bench t(std::move(c));
  long first = -1;
  for (long i = 0; i < 2 * vc->sendafter && first < 0; i++)
    if ((t.line.getmsr() >> 4 & 3) != 3) first = t.line.reads;
  EXPECT_GE(first, vc->sendafter);
  EXPECT_LE(first, vc->sendafter + 4);
  // What it begins is a variable header of the TI-85.
  t.pc.limit = 100;
  EXPECT_EQ(t.pc.recvbyte(), 0x85);
  EXPECT_EQ(t.pc.recvbyte(), C_VAR);
}

TEST_F(VcalcProto, IgnoresPacketsForTheOtherModel) {
  plug(85);
  link->ctype = 2;
  rawpacket(C_VAR, {7, 0, 0x0C, 3, 'M', 'S', 'G', 0, 0, 0, 0}, 0);
  // Heard and not answered: what the PC then gets, listening on the idle link, is the
  // calculator's own SEND.
  ASSERT_EQ(calc->log.size(), 1u);
  EXPECT_FALSE(calc->log[0].out);
  EXPECT_EQ(link->getack(), C_VAR);
  EXPECT_EQ(calc->log[1].cmd, C_VAR);
}

TEST_F(VcalcProto, DemoMemoryHoldsCommonTypesInTheirLayouts) {
  vcalc c85(85), c82(82);
  auto types = [](const vcalc &c) {
    std::vector<int> t;
    for (const vvar &v : c.vars) t.push_back(v.type());
    return t;
  };
  EXPECT_EQ(types(c85), (std::vector<int>{0x00, 0x04, 0x0C, 0x12, 0x11}));
  EXPECT_EQ(types(c82), (std::vector<int>{0x00, 0x01, 0x03, 0x05, 0x07}));
  // pi as a real: 10 bytes on the TI-85 (exponent 0xFC00), 9 on the TI-82 (0x80)
  EXPECT_EQ(c85.vars[0].data, (bytes{0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}));
  EXPECT_EQ(c82.vars[0].data, (bytes{0x00, 0x80, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}));
  // headers: size, type, then a counted name (TI-85) or 8 bytes of name (TI-82)
  EXPECT_EQ(c85.vars[0].hdr, (bytes{10, 0, 0x00, 1, 'A'}));
  EXPECT_EQ(c82.vars[0].hdr, (bytes{9, 0, 0x00, 'A', 0, 0, 0, 0, 0, 0, 0}));
  for (const vcalc *c : {&c85, &c82})
    for (const vvar &v : c->vars) {
      EXPECT_EQ(v.hdr[0] | v.hdr[1] << 8, static_cast<int>(v.data.size()));
      uint8_t t = v.type();
      bool counted = c->model == 85 ? (t == 0x0C || t == 0x11 || t == 0x12) : (t == 0x03 || t == 0x05 || t == 0x07);
      if (counted) {
        EXPECT_EQ(v.data[0] | v.data[1] << 8, static_cast<int>(v.data.size()) - 2);
      }
    }
  // pictures: 128x63 and 96x63 pixels; screens: 128x64 and 96x64
  EXPECT_EQ(c85.vars[4].data.size(), 2u + 1008);
  EXPECT_EQ(c82.vars[4].data.size(), 2u + 756);
  EXPECT_EQ(c85.screen.size(), 1024u);
  EXPECT_EQ(c82.screen.size(), 768u);
  EXPECT_LT(c85.freemem(), c85.memory);
  EXPECT_GT(c85.freemem(), 20000);
}

TEST_F(VcalcProto, SendsABackupWithoutAnEndOfTransmission) {
  for (int model : {85, 82}) {
    SCOPED_TRACE(model);
    auto c = std::make_unique<vcalc>(model);
    c->sendbackup = true;
    plug(std::move(c));
    link->recv(0);
    std::vector<rec> r = records(*link);
    ASSERT_EQ(r.size(), 5u); // header, acknowledge, three data parts
    const bytes &hd = r[0].data;
    ASSERT_EQ(hd.size(), 9u);
    EXPECT_EQ(r[0].cmd, C_VAR);
    EXPECT_EQ(hd[2], model == 85 ? 0x1D : 0x0F);
    EXPECT_EQ(r[1].cmd, C_ACK);
    EXPECT_EQ(hd[0] | hd[1] << 8, int(r[2].data.size()));
    EXPECT_EQ(hd[3] | hd[4] << 8, int(r[3].data.size()));
    EXPECT_EQ(hd[5] | hd[6] << 8, int(r[4].data.size()));
    for (int i = 2; i < 5; i++) EXPECT_EQ(r[i].cmd, C_DATA);
    EXPECT_TRUE(calc->idle());
    // The link stays quiet: no end of transmission follows.
    for (int i = 0; i < 100; i++) ASSERT_EQ(line->getmsr() & (MSR_DSR | MSR_CTS), MSR_DSR | MSR_CTS);
  }
}

TEST_F(VcalcProto, AnswersAScreenRequestWithItsScreen) {
  for (int model : {85, 82}) {
    SCOPED_TRACE(model);
    plug(model);
    link->ctype = model == 85 ? 5 : 2;
    screenrequest();
    std::vector<rec> r = records(*link);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].cmd, C_ACK);
    EXPECT_EQ(r[1].cmd, C_DATA);
    EXPECT_EQ(r[1].data.size(), model == 85 ? 1024u : 768u);
    EXPECT_EQ(r[1].data, calc->screen);
    EXPECT_TRUE(calc->idle());
    // Something is drawn, and not everything.
    size_t set = 0;
    for (uint8_t b : calc->screen) set += static_cast<size_t>(__builtin_popcount(b));
    EXPECT_GT(set, 200u);
    EXPECT_LT(set, calc->screen.size() * 4);
  }
}

TEST_F(VcalcProto, StoresWhatItReceivesReplacingAVariableOfTheSameName) {
  plug(85);
  size_t before = calc->vars.size();
  bytes str1 = {5, 0, 'H', 'E', 'L', 'L', 'O'}, str2 = {4, 0, 'B', 'Y', 'E', '!'};
  bytes prog = {12, 0, 'D', 'i', 's', 'p', ' ', '4', '2', ':', 'E', 'n', 'd', ' '};
  sendgroup(groupfile(85, {{7, 0, 0x0C, 3, 'M', 'S', 'G'}, str1, {14, 0, 0x12, 4, 'P', 'R', 'O', 'G'}, prog}));
  EXPECT_NE(screentext().find("Data transfered successfully"), std::string::npos) << screentext();
  ASSERT_EQ(calc->vars.size(), before + 2);
  EXPECT_EQ(calc->name(calc->vars[before]), (bytes{'M', 'S', 'G'}));
  EXPECT_EQ(calc->vars[before].data, str1);
  EXPECT_EQ(calc->vars[before + 1].data, prog);
  line->getmsr(); // its last bit is complete once it sees the lines again
  EXPECT_TRUE(calc->idle());
  // The end of transmission was answered with an acknowledge.
  ASSERT_GE(calc->log.size(), 2u);
  EXPECT_EQ(calc->log[calc->log.size() - 2].cmd, C_EOT);
  EXPECT_EQ(calc->log.back().cmd, C_ACK);

  // The same name again: replaced in place.
  sendgroup(groupfile(85, {{6, 0, 0x0C, 3, 'M', 'S', 'G'}, str2, {14, 0, 0x12, 4, 'P', 'R', 'O', 'G'}, prog}));
  ASSERT_EQ(calc->vars.size(), before + 2);
  EXPECT_EQ(calc->vars[before].data, str2);

  // And R brings back what was sent.
  link->recv(0);
  expectgroup(*calc, records(*link));
  std::vector<rec> r = records(*link);
  EXPECT_EQ(r[3 * before + 2].data, str2);
}

TEST_F(VcalcProto, AnswersABadChecksumWithAnErrorPacket) {
  plug(85);
  bytes hd = {7, 0, 0x0C, 3, 'M', 'S', 'G'};
  rawpacket(C_VAR, hd, 1);
  EXPECT_EQ(link->getack(), C_ERR);
  // Sent again correctly, it is taken; a data packet with a bad sum is refused in turn.
  rawpacket(C_VAR, hd, 0);
  EXPECT_EQ(link->getack(), C_ACK);
  EXPECT_EQ(link->getack(), C_CTS);
  link->sendack(C_ACK);
  rawpacket(C_DATA, {5, 0, 'H', 'E', 'L', 'L', 'O'}, -1);
  EXPECT_EQ(link->getack(), C_ERR);
  rawpacket(C_DATA, {5, 0, 'H', 'E', 'L', 'L', 'O'}, 0);
  EXPECT_EQ(link->getack(), C_ACK);
  EXPECT_NE(calc->find({'M', 'S', 'G'}), nullptr);
}

TEST_F(VcalcProto, RefusesAVariableThatDoesNotFitWithSkipAndReasonMemory) {
  auto c = std::make_unique<vcalc>(85, 2000);
  c->clear();
  plug(std::move(c));
  bytes big(3000, 0x20);
  big[0] = 0xB6, big[1] = 0x0B; // 2998
  sendgroup(groupfile(85, {{0xB8, 0x0B, 0x0C, 3, 'B', 'I', 'G'}, big}));
  EXPECT_NE(screentext().find("Calculator not ready (36)"), std::string::npos) << screentext();
  EXPECT_TRUE(calc->vars.empty());
  const vcalc::pkt &skip = calc->log.back();
  EXPECT_EQ(skip.cmd, C_SKIP);
  EXPECT_EQ(skip.data, bytes{3});
  EXPECT_EQ(calc->log[calc->log.size() - 2].cmd, C_ACK);

  // Read whole, the refusal is a proper packet with its checksum.
  auto d = std::make_unique<vcalc>(85, 2000);
  d->clear();
  plug(std::move(d));
  rawpacket(C_VAR, {0xB8, 0x0B, 0x0C, 3, 'B', 'I', 'G'}, 0);
  EXPECT_EQ(link->getack(), C_ACK);
  ASSERT_NO_FATAL_FAILURE(expectskip(3));
  EXPECT_EQ(link->h[0], 0x85);
  EXPECT_EQ(screentext().find("chksum"), std::string::npos);
  // A variable that fits is still taken.
  rawpacket(C_VAR, {100, 0, 0x0C, 1, 'S'}, 0);
  EXPECT_EQ(link->getack(), C_ACK);
  EXPECT_EQ(link->getack(), C_CTS);
}

// Skip reasons: 1 exit, 2 skip, 3 out of memory. A header it cannot store for another
// reason than room is skipped.
TEST_F(VcalcProto, SkipsAHeaderItCannotStore) {
  const bytes rows[] = {{}, {7}, {7, 0}, {7, 0, 0x0C}, {7, 0, 0x0C, 3, 'M', 'S'}, {7, 0, 0x1D, 0, 0}};
  for (const bytes &hd : rows) {
    SCOPED_TRACE(::testing::PrintToString(hd));
    plug(85);
    size_t before = calc->vars.size();
    rawpacket(C_VAR, hd, 0);
    EXPECT_EQ(link->getack(), C_ACK);
    ASSERT_NO_FATAL_FAILURE(expectskip(2));
    EXPECT_EQ(calc->vars.size(), before);
    EXPECT_FALSE(calc->hasbackup);
  }
}

// The room a variable takes is that of the data that arrives, whatever its header said: a
// data packet that does not fit is refused (skip, out of memory) in place of its
// acknowledge, and nothing of it is stored.
TEST_F(VcalcProto, ChecksMemoryAgainstTheDataThatArrives) {
  struct row { const char *what; bytes hd; std::vector<bytes> parts; size_t refused; };
  bytes small = {8, 0, 'S', 'M', 'A', 'L', 'L', '.', '.', '.'};
  bytes big(3000, 0x20);
  auto bkhdr = [](unsigned a, unsigned b, unsigned c) { return cat(cat(cat(cat(le(a), {0x1D}), le(b)), le(c)), le(0x8D24)); };
  const row rows[] = {
      {"a variable that says 10 bytes and brings 3000", {10, 0, 0x0C, 3, 'B', 'I', 'G'}, {big}, 0},
      {"one that fits", {10, 0, 0x0C, 3, 'B', 'I', 'G'}, {small}, SIZE_MAX},
      {"a backup whose data is larger than said", bkhdr(4, 10, 10), {{1, 2, 3, 4}, big, bytes(10, 0)}, 1},
      {"a backup whose table is larger than said", bkhdr(4, 10, 10), {{1, 2, 3, 4}, bytes(10, 0), big}, 2},
      {"a backup that fits", bkhdr(4, 10, 10), {{1, 2, 3, 4}, bytes(10, 0), bytes(10, 1)}, SIZE_MAX},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto c = std::make_unique<vcalc>(85, 2000);
    c->clear();
    plug(std::move(c));
    rawpacket(C_VAR, r.hd, 0);
    ASSERT_EQ(link->getack(), C_ACK);
    ASSERT_EQ(link->getack(), C_CTS);
    link->sendack(C_ACK);
    for (size_t i = 0; i < r.parts.size(); i++) {
      rawpacket(C_DATA, r.parts[i], 0);
      if (i != r.refused) {
        EXPECT_EQ(link->getack(), C_ACK) << i;
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(expectskip(3));
      break;
    }
    bool kept = r.refused == SIZE_MAX;
    EXPECT_EQ(calc->vars.size() + calc->hasbackup, kept ? 1u : 0u);
    EXPECT_LE(calc->freemem(), 2000);
    EXPECT_GE(calc->freemem(), 0);
    line->getmsr();
    EXPECT_TRUE(calc->idle());
  }
  // A header that announces more than the memory holds is refused at once.
  for (const bytes &hd : {bytes{0xB8, 0x0B, 0x0C, 3, 'B', 'I', 'G'}, bkhdr(4, 1500, 600)}) {
    auto c = std::make_unique<vcalc>(85, 2000);
    c->clear();
    plug(std::move(c));
    rawpacket(C_VAR, hd, 0);
    ASSERT_EQ(link->getack(), C_ACK);
    ASSERT_NO_FATAL_FAILURE(expectskip(3));
  }
}

// With quirks, an acknowledge of a packet with data carries that packet's length; one of a
// packet without data (clear to send, end of transmission, screen request) carries 0, as
// PCs written against real calculators expect. Without quirks every one carries 0.
TEST_F(VcalcProto, QuirkyAcknowledgesCarryTheLengthOfAPacketWithData) {
  for (bool quirks : {false, true}) {
    SCOPED_TRACE(quirks);
    auto c = std::make_unique<vcalc>(85);
    c->quirks = quirks;
    plug(std::move(c));
    link->recv(0);
    expectgroup(*calc, records(*link));
    sendgroup(groupfile(85, {{7, 0, 0x0C, 3, 'M', 'S', 'G'}, {5, 0, 'H', 'E', 'L', 'L', 'O'}}));
    EXPECT_NE(screentext().find("Data transfered successfully"), std::string::npos) << screentext();
    screenrequest();
    EXPECT_EQ(records(*link).back().data, calc->screen);
    std::map<int, int> acked; // how many acknowledges each command got
    const vcalc::pkt *in = nullptr;
    for (const vcalc::pkt &p : calc->log) {
      if (!p.out) {
        in = &p;
      } else if (p.cmd == C_ACK) {
        ASSERT_NE(in, nullptr);
        bool data = in->cmd == C_VAR || in->cmd == C_DATA;
        EXPECT_EQ(p.len, quirks && data ? in->len : 0) << "acknowledge of " << int(in->cmd);
        acked[in->cmd]++;
      }
    }
    EXPECT_EQ(acked, (std::map<int, int>{{C_VAR, 1}, {C_CTS, int(calc->vars.size()) - 1}, {C_DATA, 1}, {C_EOT, 1}, {C_SCR, 1}}));
  }
  // The PC reads no data for a quirky acknowledge: what follows it arrives whole.
  link->hl = 0;
  bytes hd = {7, 0, 0x0C, 3, 'M', 'S', 'G'};
  rawpacket(C_VAR, hd, 0);
  link->gethdr();
  EXPECT_EQ(records(*link).back().cmd, C_ACK);
  EXPECT_EQ(records(*link).back().len, hd.size());
  EXPECT_EQ(link->getack(), C_CTS);
}

TEST_F(VcalcProto, GivesUpAnAbandonedExchangeAndReleasesItsLines) {
  fakeclock clock;
  auto c = std::make_unique<vcalc>(85);
  c->giveupms = 40;
  plug(std::move(c));
  // The PC breaks off in the middle of the first header.
  line->budget = line->reads + calc->sendafter * 2 + 200;
  EXPECT_THROW(link->recv(0), linebreak);
  link->release();
  EXPECT_FALSE(calc->idle());
  clock.advance(120);
  line->budget = line->reads + 3000000;
  line->getmsr();
  EXPECT_EQ(calc->giveups, 1);
  EXPECT_EQ(line->farpulls(), 0);
  // The PC has seen the idle lines and gone back to its prompt (a pause of its reads): the
  // next listen starts on an idle link and gets the whole group from its start.
  clock.advance(2 * calc->rearmms);
  link->recv(0);
  expectgroup(*calc, records(*link));
}

// After a give-up a line that the PC still pulls is no new bit: the calculator reads none
// until both lines have read high. Its clock also runs with nobody reading: tick gives the
// exchange up and releases the lines at once.
TEST_F(VcalcProto, AfterAGiveUpItWaitsForIdleLinesBeforeTheNextBit) {
  fakeclock clock;
  auto c = std::make_unique<vcalc>(85);
  c->giveupms = 40;
  plug(std::move(c));
  line->budget = line->reads + calc->sendafter * 2 + 200;
  EXPECT_THROW(link->recv(0), linebreak); // broken off in the middle of the first header
  line->setmcr(2);                          // and the PC's line D stays pulled
  clock.advance(120);
  EXPECT_EQ(calc->tick(), 0);       // given up on the clock alone: its lines go
  EXPECT_EQ(calc->giveups, 1);
  line->budget = line->reads + 3000000;
  for (int i = 0; i < 50; i++) line->getmsr();
  EXPECT_EQ(line->farpulls(), 0) << "line D pulled since before the give-up is no bit";
  line->setmcr(3);
  line->getmsr();
  line->setmcr(2); // a bit offered on idle lines: a 1, acknowledged on line R
  line->getmsr();
  EXPECT_EQ(line->farpulls(), PULL_R);
}

// ---- when the calculator's user presses SEND ----

// The calculator's clock in these tests moves with the PC's reads, a millisecond each, and
// where the test moves it: a PC that stops reading for a while (at its prompt, or stopped).
struct VcalcSend : VcalcProto {
  fakeclock clock;
  long &fakems = clock.ms;
  void SetUp() override {
    VcalcProto::SetUp();
    fakems = 1000000;
    auto c = std::make_unique<vcalc>(85);
    calc = c.get();
    attach(std::make_unique<clockedline>(clock, std::move(c), 3000000));
  }
  // The PC listens on the idle lines, at most max reads: how many it took until the calculator
  // pulled a line (-1: none came).
  long listen(long max) {
    for (long n = 1; n <= max; n++) {
      line->getmsr();
      if (line->farpulls()) return n;
    }
    return -1;
  }
};

// A person presses SEND once a transfer, seconds apart: to a PC that receives transfer after
// transfer (B, --batch), the next SEND comes once the PC has listened for repeatms since the
// last one ended, however long it took to save in between. The first SEND to a PC that has
// just begun to listen comes at once; so does one after the user's pause at the PC's prompt,
// and a receive after a send.
TEST_F(VcalcSend, PressesSendAgainOnlyOnceThePcHasListenedASecond) {
  const long soon = calc->sendafter + 8; // at once: the idle reads it always waits for
  EXPECT_EQ(calc->repeatms, 1000);
  long n = listen(soon);
  EXPECT_GT(n, 0) << "the first SEND comes at once";
  link->recv(0);
  expectgroup(*calc, records(*link));
  n = listen(2 * calc->repeatms);
  EXPECT_GE(n, calc->repeatms - 8) << "the next SEND, to a PC that listened on";
  EXPECT_LE(n, calc->repeatms + 8);
  link->recv(0);
  expectgroup(*calc, records(*link));
  // A PC that saves what came (a pause of its reads shorter than the repeat) and listens
  // again: the pause does not count as listening, and does not start afresh.
  fakems += calc->repeatms / 2;
  n = listen(2 * calc->repeatms);
  EXPECT_GE(n, calc->repeatms - 8) << "after a save, the whole repeat again";
  EXPECT_LE(n, calc->repeatms + 8);
  link->recv(0);
  expectgroup(*calc, records(*link));
  fakems += calc->repeatms; // the user at the prompt: its next R gets SEND at once
  n = listen(soon);
  EXPECT_GT(n, 0) << "after the user's pause at the PC, at once";
  link->recv(0);
  expectgroup(*calc, records(*link));
  sendgroup(groupfile(85, {{7, 0, 0x0C, 3, 'M', 'S', 'G'}, {5, 0, 'H', 'E', 'L', 'L', 'O'}}));
  EXPECT_NE(screentext().find("Data transfered successfully"), std::string::npos) << screentext();
  n = listen(soon);
  EXPECT_GT(n, 0) << "R right after X, at once";
  link->recv(0);
  expectgroup(*calc, records(*link));
}

// A PC that sleeps between its looks at the idle link (the cable file's idle wait) listens all
// the same: where the cable tells the calculator of the PC's reads by the clock, SEND comes
// once the PC has listened sendafter ms; where each read is only a step, after sendafter
// reads, however far apart; and a PC whose looks are further apart than rearmms is not
// listening on the clock (its reads are only steps).
TEST_F(VcalcSend, APcThatLooksSlowlyIsHeardByTheClock) {
  struct row { const char *what; bool told; long gap; long from, to; };
  const long after = calc->sendafter, rearm = calc->rearmms;
  const row rows[] = {
      {"told of, a look each 40 ms", true, 40, after / 40, after / 40 + 3},
      {"told of, looks further apart than rearmms", true, rearm + 50, after, after + 4},
      {"reads as steps, 40 ms apart", false, 40, after, after + 4},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto c = std::make_unique<vcalc>(85);
    calc = c.get();
    attach(std::make_unique<clockedline>(clock, std::move(c), 3000000));
    clock.advance(2 * calc->repeatms);
    long n = 1;
    for (; n <= 2 * after; n++) {
      clock.advance(r.gap - 1); // the read itself takes 1 ms
      if (r.told) calc->farread(fakems + 1);
      line->getmsr();
      if (!calc->idle()) break; // SEND pressed
    }
    EXPECT_GE(n, r.from);
    EXPECT_LE(n, r.to);
  }
}

// A cable that tells the calculator of the PC's reads now and then (as `--calc` does at its
// clock's beats, which a busy machine may skip) may tell of none during a whole transfer: the
// first reads it hears of after its SEND still wait for the repeat.
TEST_F(VcalcSend, ThePaceHoldsWhenTheFirstReadsHeardOfComeAfterTheSend) {
  calc->farread(fakems);            // the cable tells of the reads ...
  calc->restart(linkpeer::FAR_NEW); // ... of a PC that has just come
  link->recv(0);                          // and of none during the transfer
  expectgroup(*calc, records(*link));
  long n = 0;
  for (; n < 2 * calc->repeatms && !line->farpulls(); n++) {
    line->getmsr();
    if (n % 20 == 0) calc->farread(fakems);
  }
  EXPECT_GE(n, calc->repeatms - 40) << "SEND again with no pause";
  EXPECT_LT(n, 2 * calc->repeatms) << "no SEND again";
}

// A PC stopped for 3 s in the middle of a receive comes back into the same wait; the
// calculator gave that transfer up after 2 s, and starts no new one into it: not while the
// PC waits on (it says the calculator gave up, and leaves the wait), only once that stretch
// of its reads has ended, and then at once; or, when the PC reads on without a pause, once
// it has listened so long that it listens anew.
TEST_F(VcalcSend, AGivenUpTransferIsNotStartedAgainInTheWaitOfThePc) {
  struct row { const char *what; long pause; long from, to; };
  const row rows[] = {
      {"the PC ends that transfer: a pause of its reads", 2 * calc->rearmms, 1, calc->sendafter + 8},
      // Not before the PC's own wait has seen the give-up (the lines still since the release),
      // with a second to spare: a SEND before it would run into that wait.
      {"the PC reads on: it listens anew after listenms", 0, FAR_GAVEUP_MS + 1000, calc->listenms + 8},
  };
  const long dead = calc->listenms / 2; // reads of the PC in its old wait, after the stop
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    line->budget = line->reads + calc->sendafter + 3000; // some way into the transfer
    EXPECT_THROW(link->recv(0), linebreak);
    ASSERT_GE(calc->packetsout, 3) << "the first variable has come";
    line->budget = line->reads + 3000000;
    fakems += 3000; // stopped for 3 s
    long n = listen(dead);
    EXPECT_EQ(n, -1) << "nothing offered in the wait the PC came back to";
    EXPECT_EQ(calc->giveups, 1);
    fakems += r.pause;
    n = listen(2 * calc->listenms);
    if (n > 0 && r.pause == 0) n += dead;
    EXPECT_GE(n, r.from);
    EXPECT_LE(n, r.to);
    link->recv(0); // and the transfer is whole, from its start
    expectgroup(*calc, records(*link));
  }
}

// A calculator that joins a cable where a PC already listens may have come in the middle of a
// transfer of the PC's with another calculator: it sends nothing until that PC has visibly
// ended it, as after a give-up. One that sees a new PC come starts afresh, and sends once that
// PC has read the idle lines its few hundred times; while no PC is there, it sends nothing.
TEST_F(VcalcSend, AfterAChangeAtTheFarEndItWaitsForThePcItSees) {
  struct row { const char *what; linkpeer::farchange how; long from, to; };
  const row rows[] = {
      {"a new PC", linkpeer::FAR_NEW, calc->sendafter - 4, calc->sendafter + 8},
      {"a PC that was there before it", linkpeer::FAR_UNKNOWN, calc->listenms - 8, calc->listenms + 8},
      {"no PC", linkpeer::FAR_NONE, -1, -1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    for (int i = 0; i < 100; i++) line->getmsr(); // an idle run that goes on
    calc->restart(r.how);
    long n = listen(2 * calc->listenms);
    EXPECT_GE(n, r.from);
    EXPECT_LE(n, r.to);
  }
}

TEST_F(VcalcProto, AcceptsABackupAndAnEndOfTransmissionAfterIt) {
  plug(82);
  bytes p1(40, 1), p2(300, 2), p3(25, 3);
  bytes hd = cat(cat(cat(cat(le(40), {0x0F}), le(300)), le(25)), le(0x9D95));
  sendgroup(groupfile(82, {hd, p1, p2, p3}));
  EXPECT_NE(screentext().find("Data transfered successfully"), std::string::npos) << screentext();
  ASSERT_TRUE(calc->hasbackup);
  EXPECT_EQ(calc->backup.hdr, hd);
  EXPECT_EQ(calc->backup.part[0], p1);
  EXPECT_EQ(calc->backup.part[1], p2);
  EXPECT_EQ(calc->backup.part[2], p3);
  line->getmsr(); // its last bit is complete once it sees the lines again
  EXPECT_TRUE(calc->idle());
  link->sendack(C_EOT);
  EXPECT_EQ(link->getack(), C_ACK);
  // Asked for a backup, it sends back the one it holds.
  calc->sendbackup = true;
  link->recv(0);
  std::vector<rec> r = records(*link);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].data, hd);
  EXPECT_EQ(r[4].data, p3);
}

TEST_F(VcalcProto, LoadsGroupFilesInPlaceOfTheDemo) {
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  bytes prog = {3, 0, 0xE1, 0x3F, 0xE1};
  std::string vars = tmp.write("v.82g", groupfile(82, {{7, 0, 0x05, 'P', 'R', 'G', 0, 0, 0, 0, 0}, str,
                                                        {5, 0, 0x05, 'C', 'L', 'R', 0, 0, 0, 0, 0}, prog}));
  bytes hd = cat(cat(cat(cat(le(4), {0x0F}), le(2)), le(1)), le(0x9D95));
  std::string bk = tmp.write("b.82b", groupfile(82, {hd, {1, 2, 3, 4}, {5, 6}, {7}}));
  options o;
  o.sim = 82;
  o.simload = {vars, bk};
  std::string err;
  std::unique_ptr<peer> p = makepeer(o, err);
  ASSERT_TRUE(p) << err;
  auto *c = static_cast<vcalc *>(p.release());
  plug(std::unique_ptr<vcalc>(c));
  ASSERT_EQ(calc->vars.size(), 2u);
  EXPECT_EQ(calc->vars[0].data, str);
  EXPECT_EQ(calc->vars[1].data, prog);
  EXPECT_TRUE(calc->hasbackup);
  EXPECT_EQ(calc->backup.part[2], bytes{7});
  link->recv(0);
  expectgroup(*calc, records(*link));
  EXPECT_EQ(records(*link)[0].data, (bytes{7, 0, 0x05, 'P', 'R', 'G', 0, 0, 0, 0, 0}));
}

TEST_F(VcalcProto, ASavedScreenDumpBecomesItsScreen) {
  bytes pic(1024, 0x55);
  std::string f = tmp.write("s.85i", groupfile(85, {pic}));
  vcalc c(85);
  std::string err;
  ASSERT_TRUE(c.load(f, err)) << err;
  EXPECT_EQ(c.screen, pic);
}

// On the TI-82 a program and a real variable of one name are two variables; on the TI-85 a
// name is one variable, whatever its kind, and the last stored takes its place.
TEST_F(VcalcProto, AProgramBesideARealOfItsNameIsKeptOnTheTi82) {
  const bytes real = {0x00, 0x80, 0x10, 0, 0, 0, 0, 0, 0}, newreal = {0x00, 0x80, 0x20, 0, 0, 0, 0, 0, 0};
  const bytes prog = {1, 0, 0xDE};
  auto hdr = [](int model, size_t size, uint8_t type) {
    bytes h = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), type};
    if (model == 85) h.push_back(1);
    h.push_back('A');
    while (model == 82 && h.size() < 11) h.push_back(0);
    return h;
  };
  struct row {
    int model;
    uint8_t progtype;
    size_t kept;
  };
  for (const row &r : {row{82, 0x05, 2}, row{82, 0x06, 2}, row{85, 0x12, 1}}) {
    SCOPED_TRACE(std::to_string(r.model) + ", program type " + std::to_string(r.progtype));
    vcalc c(r.model);
    c.clear();
    std::string err;
    ASSERT_TRUE(c.load(tmp.write("both", groupfile(r.model, {hdr(r.model, real.size(), 0), real,
                                                             hdr(r.model, prog.size(), r.progtype), prog})),
                       err))
        << err;
    ASSERT_EQ(c.vars.size(), r.kept);
    EXPECT_EQ(c.vars.back().data, prog);
    ASSERT_TRUE(c.load(tmp.write("real", groupfile(r.model, {hdr(r.model, newreal.size(), 0), newreal})), err)) << err;
    ASSERT_EQ(c.vars.size(), r.kept);
    EXPECT_EQ(c.vars.front().data, newreal);
    if (r.kept == 2) {
      EXPECT_EQ(c.vars.back().data, prog) << "the program stays";
    }
  }
}

TEST_F(VcalcProto, RefusesFilesItCannotLoadWithAMessage) {
  bytes good = groupfile(85, {{7, 0, 0x0C, 3, 'M', 'S', 'G'}, {5, 0, 'H', 'E', 'L', 'L', 'O'}});
  bytes pastdata = good;
  pastdata[55] = 0x40; // the header chunk claims more than the data section holds
  bytes nodatachunk = groupfile(85, {{7, 0, 0x0C, 3, 'M', 'S', 'G'}});
  bytes shortname = groupfile(85, {{7, 0, 0x0C, 9, 'M'}, {1, 2}});
  bytes cut(good.begin(), good.end() - 6);
  struct row { const char *what; std::string path; const char *says; };
  const row rows[] = {
      {"missing", (tmp.dir / "none.85g").string(), "No such file"},
      {"a directory", tmp.dir.string(), "Is a directory"},
      {"a few bytes", tmp.write("few", {'*', '*', 'T', 'I'}), "too short"},
      {"the other model", tmp.write("m82", groupfile(82, {{7, 0, 0, 'A', 0, 0, 0, 0, 0, 0, 0}, {1}})), "TI-82"},
      {"a chunk past the data", tmp.write("past", pastdata), "past the data"},
      {"ends inside the data", tmp.write("cut", cut), "ends inside"},
      {"a header without data", tmp.write("nodata", nodatachunk), "lacks its data"},
      {"a name past its header", tmp.write("name", shortname), "too short"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    vcalc c(85);
    std::string err;
    EXPECT_FALSE(c.load(r.path, err));
    EXPECT_NE(err.find(r.path), std::string::npos) << err;
    EXPECT_NE(err.find(r.says), std::string::npos) << err;
  }
  vcalc c(85);
  std::string err;
  EXPECT_TRUE(c.load(tmp.write("good", good), err)) << err;
}

// What is not an ordinary file, or is larger than any group file, is refused before a byte of
// it is read: a named pipe without a writer does not wait for one, a device is not read.
TEST_F(VcalcProto, LoadRefusesPipesDevicesAndHugeFilesUnread) {
  std::string fifo = (tmp.dir / "pipe.85g").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string huge = (tmp.dir / "huge.85g").string();
  {
    int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0); // sparse: a megabyte of zeros
    close(fd);
  }
  // Should the load wait for a writer after all, one comes after a while, so that the test
  // ends (and fails) instead of hanging.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 500 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  });
  struct row { const char *what; std::string path; const char *says; };
  const row rows[] = {
      {"a named pipe", fifo, "not a regular file"},
      {"a device", "/dev/null", "not a regular file"},
      {"an endless device", "/dev/zero", "not a regular file"},
      {"larger than a group file", huge, "too large for a group file"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    options o;
    o.simload = {r.path};
    std::string err;
    EXPECT_FALSE(makepeer(o, err));
    EXPECT_NE(err.find(r.path), std::string::npos) << err;
    EXPECT_NE(err.find(r.says), std::string::npos) << err;
  }
  done = true;
  writer.join();
}

// ---- protocol faults ----

TEST_F(VcalcProto, FaultABadChecksumInTheNthPacket) {
  auto c = std::make_unique<vcalc>(85);
  c->faults.badsum = 2; // the screen: acknowledge, then the data packet
  plug(std::move(c));
  screenrequest();
  EXPECT_NE(screentext().find("chksum error"), std::string::npos) << screentext();
  std::vector<rec> r = records(*link);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].data, calc->screen);
}

TEST_F(VcalcProto, FaultAPacketAnnouncedLongerThanTheLimit) {
  auto c = std::make_unique<vcalc>(85);
  c->faults.longpkt = 2;
  plug(std::move(c));
  screenrequest();
  EXPECT_NE(screentext().find("hdrlen too big: -32767"), std::string::npos) << screentext();
  EXPECT_TRUE(calc->idle()); // the PC's acknowledge ended the exchange
}

TEST_F(VcalcProto, FaultAStreamLongerThanTheBuffer) {
  auto c = std::make_unique<vcalc>(85);
  c->faults.flood = 40000;
  plug(std::move(c));
  EXPECT_TRUE(link->recv(0).toobig);
  EXPECT_GT(calc->link.bytesout, static_cast<long>(HSIZE) - 4100);
}

TEST_F(VcalcProto, FaultNoClearToSend) {
  auto c = std::make_unique<vcalc>(85);
  c->faults.nocts = C_SKIP;
  plug(std::move(c));
  sendgroup(groupfile(85, {{7, 0, 0x0C, 3, 'M', 'S', 'G'}, {14, 0, 'H', 'E', 'L', 'L', 'O', ' ', 'W', 'O', 'R', 'L', 'D', '!', '!', '!'}}));
  EXPECT_NE(screentext().find("Calculator not ready (36)"), std::string::npos) << screentext();
  EXPECT_EQ(calc->log.back().data, bytes{2}); // skip
  EXPECT_EQ(calc->find({'M', 'S', 'G'}), nullptr);
}

TEST_F(VcalcProto, FaultSilenceInTheMiddleOfATransfer) {
  auto c = std::make_unique<vcalc>(85);
  c->link.faults.silentafter = 10;
  plug(std::move(c));
  line->budget = 200000;
  recvreport r;
  EXPECT_NO_THROW(r = link->recv(0)); // the PC sees the calculator gave the transfer up
  EXPECT_EQ(r.how, recvreport::GAVEUP);
  EXPECT_EQ(calc->link.bytesout + calc->link.bytesin, 10);
  EXPECT_EQ(link->hl, 9); // the head and 5 bytes of data; the tenth was the checksum's first
}

} // namespace
