// Receiving transfers: the expectation counter's every value and transition against a
// calculator that sends exactly the packets a test scripts, what the PC answers and keeps,
// the console lines, the R command through the whole program with the virtual calculator,
// and transfers that go wrong (a packet too long, bad checksums, a stream longer than the
// buffer, a calculator that falls silent).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "commands/commands.h"
#include "console/console.h"
#include "console/headless.h"
#include "cable/simcable.h"
#include "link/link.h"
#include "options.h"
#include "vcalc/vcalc.h"
#include "records.h"
#include "testutil.h"

namespace {

using recs::bytes;

bytes le(unsigned n) { return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}; }
bytes cat(bytes a, const bytes &b) { return a.insert(a.end(), b.begin(), b.end()), a; }

// ---- a calculator that says what the test scripts ---------------------------------------

// One packet as it goes on the wire. A packet of a command without data is its four head
// bytes whatever the length field says; others carry their data and a checksum (off by
// sumoff), unless cut, which ends them after the head.
struct wire {
  bytes b;
  bytes stored; // what the PC keeps of it: the record
};

wire pkt(uint8_t id, uint8_t cmd, const bytes &d = {}, int sumoff = 0) {
  bytes head = cat({id, cmd}, le(static_cast<unsigned>(d.size())));
  unsigned sum = static_cast<unsigned>(sumoff);
  for (uint8_t b : d) sum += b;
  bytes all = cat(head, d);
  if (!d.empty()) all = cat(all, le(sum));
  return {all, cat(head, d)};
}
wire nodata(uint8_t id, uint8_t cmd, unsigned lenfield = 0) {
  bytes head = cat({id, cmd}, le(lenfield));
  return {head, head};
}
wire head(uint8_t id, uint8_t cmd, unsigned lenfield) { return nodata(id, cmd, lenfield); }
wire ack(uint8_t id, unsigned lenfield = 0) { return nodata(id, C_ACK, lenfield); }
wire eot(uint8_t id) { return nodata(id, C_EOT); }
wire data(uint8_t id, const bytes &d, int sumoff = 0) { return pkt(id, C_DATA, d, sumoff); }
wire var(uint8_t id, uint8_t type, const std::string &name, unsigned size = 5) {
  return pkt(id, C_VAR, recs::varpayload(id, static_cast<uint16_t>(size), type, name));
}
wire bkhdr(uint8_t id) {
  return pkt(id, C_VAR, {3, 0, static_cast<uint8_t>((id & 0x7F) == 5 ? 0x1D : 0x0F), 2, 0, 1, 0, 0x00, 0x80});
}

// Each packet goes out once the PC has answered the one before with what a PC answers it:
// nothing for an acknowledge, acknowledge and clear to send for a variable header, an
// acknowledge for anything else; or once it has asked for the packet again (C_ERR).
struct scripted : linkpeer {
  std::vector<wire> packets;
  size_t next = 0;
  size_t owed = 0;
  bytes heard;

protected:
  void onbyte(uint8_t b) override {
    heard.push_back(b);
    if (owed) owed--;
    if (heard.size() % 4 == 0 && heard[heard.size() - 3] == C_ERR) owed = 0;
  }
  bool inexchange() const override { return owed > 0; }
  void onidle() override {
    if (next >= packets.size()) return;
    const bytes &p = packets[next++].b;
    link.send(p);
    owed = p[1] == C_ACK ? 0 : p[1] == C_VAR ? 8 : 4;
  }
};

// The PC's answers as heard by the calculator, four bytes each: "ACK CTS ...", and the
// machine ids they carried.
std::string answers(const bytes &b, std::string *ids = nullptr) {
  std::string s;
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    uint8_t c = b[i + 1];
    s += s.empty() ? "" : " ";
    s += c == C_ACK ? "ACK" : c == C_CTS ? "CTS" : c == C_EOT ? "EOT" : c == C_ERR ? "ERR" : "?";
    if (ids) *ids += static_cast<char>('0' + b[i]);
  }
  return s;
}

// What recv reports of the transfer of the far end on line, on a link of its own that shows
// nothing. ctype is the model before.
recvreport reportof(std::unique_ptr<guardedline> line, uint8_t ctype = 5, int16_t expect = 0) {
  tilink L(*line);
  L.ctype = ctype;
  L.release();
  return L.recv(expect);
}

struct Recv : ::testing::Test {
  headless hd;
  std::unique_ptr<guardedline> line;
  std::unique_ptr<screenlink> L; // on line, as the full-screen program makes it
  options o;
  // The far end p on a fresh line, and a fresh link on it (the one before goes first).
  template <class P> P *plug(std::unique_ptr<P> p) {
    P *raw = p.get();
    plugline(std::make_unique<guardedline>(std::move(p)));
    return raw;
  }
  void plugline(std::unique_ptr<guardedline> l) {
    L.reset();
    line = std::move(l);
    L = std::make_unique<screenlink>(*line);
    L->release();
  }
  cmdenv env() { return cmdenv{*L, o}; }
  // R, and what its receive met.
  recvreport recvcmd() {
    cmdenv e = env();
    cmd_recv(e);
    return e.lastrecv;
  }
};

// ---- the expectation counter -------------------------------------------------------------

struct countercase {
  const char *what;
  int16_t start;
  uint8_t ctype;                // before
  std::vector<wire> packets;
  size_t ends;                  // packets taken when the procedure ends (0: it waits on)
  std::string answers;          // what the PC sent back
  uint8_t ctypeafter;
  std::vector<std::string> console; // texts the console shows
  recvreport::outcome how = recvreport::DONE;
  std::vector<size_t> gone = {}; // packets whose records went: they were asked for again
  int badsums = 0, resent = 0;  // as the report counts them
};

TEST_F(Recv, ExpectationCounterTable) {
  const uint8_t T5 = M_TI85, T2 = M_TI82;
  bytes d5 = recs::pattern(5, 1);
  bytes screen(1024, 0x81);
  bytes big(0x8000, 0x01);
  const countercase rows[] = {
      {"a group ends at the end of transmission", 0, 5,
       {var(T5, 0x0C, "S"), ack(T5), data(T5, d5), var(T5, 0x00, "R"), ack(T5), data(T5, d5), eot(T5)}, 7,
       "ACK CTS ACK ACK CTS ACK ACK", 5, {" TI-85 header: type 0c (String), len 5, name S."}},
      {"a backup ends at its third data packet, with no end of transmission", 0, 5,
       {bkhdr(T5), ack(T5), data(T5, {1, 2, 3}), data(T5, {4, 5}), data(T5, {6}), eot(T5)}, 5,
       "ACK CTS ACK ACK ACK", 5, {"(Memory dump)"}},
      {"a TI-82 backup", 0, 2, {bkhdr(T2), ack(T2), data(T2, {1, 2, 3}), data(T2, {4, 5}), data(T2, {6}), eot(T2)},
       5, "ACK CTS ACK ACK ACK", 2, {}},
      {"an end of transmission first ends it", 0, 5, {eot(T5), ack(T5)}, 1, "ACK", 5, {}},
      {"the screen: the first data packet ends it", 5, 5, {ack(T5), data(T5, screen), eot(T5)}, 2, "ACK", 5,
       {" Data received. <ACK> "}},
      {"the counter of 5 meeting a header goes on to the end of transmission", 5, 5,
       {var(T5, 0x0C, "S"), ack(T5), data(T5, d5), data(T5, d5), eot(T5)}, 5, "ACK CTS ACK ACK ACK", 5, {}},
      {"the counter of 5 meeting a backup header", 5, 5,
       {bkhdr(T5), ack(T5), data(T5, {1}), data(T5, {2}), data(T5, {3}), eot(T5)}, 5, "ACK CTS ACK ACK ACK", 5, {}},
      {"type 0x1D from a TI-82 is no backup", 0, 2,
       {var(T2, 0x1D, "A"), ack(T2), data(T2, d5), data(T2, d5), data(T2, d5), data(T2, d5), eot(T2)}, 7,
       "ACK CTS ACK ACK ACK ACK ACK", 2, {}},
      {"type 0x0F from a TI-85 is no backup", 0, 5,
       {var(T5, 0x0F, "A"), ack(T5), data(T5, d5), data(T5, d5), data(T5, d5), data(T5, d5), eot(T5)}, 7,
       "ACK CTS ACK ACK ACK ACK ACK", 5, {}},
      {"a data packet with no header before it waits for more", 0, 5, {data(T5, d5), data(T5, d5), eot(T5)}, 3,
       "ACK ACK ACK", 5, {}},
      {"two acknowledges in a row are both kept, neither answered", 0, 5, {ack(T5), ack(T5), eot(T5)}, 3, "ACK", 5,
       {" Data received. <ACK> "}},
      {"1: a data packet makes it 0, which stays", 1, 5, {data(T5, d5), data(T5, d5), eot(T5)}, 3, "ACK ACK ACK", 5,
       {}},
      {"2 counts up to 5, and the data packet at 5 ends it", 2, 5,
       {data(T5, d5), data(T5, d5), data(T5, d5), data(T5, d5), eot(T5)}, 4, "ACK ACK ACK ACK", 5, {}},
      {"3: the third data packet ends it", 3, 5, {data(T5, d5), data(T5, d5), data(T5, d5), eot(T5)}, 3,
       "ACK ACK ACK", 5, {}},
      {"4: the second data packet ends it", 4, 5, {data(T5, d5), data(T5, d5), eot(T5)}, 2, "ACK ACK", 5, {}},
      {"above 5 ends at once", 9, 5, {data(T5, d5), eot(T5)}, 1, "ACK", 5, {}},
      {"below 0 stays", -3, 5, {data(T5, d5), data(T5, d5), eot(T5)}, 3, "ACK ACK ACK", 5, {}},
      {"a header where a backup's data is due is out of step: not answered, the end", 0, 5,
       {bkhdr(T5), ack(T5), data(T5, {1}), var(T5, 0, "R"), ack(T5), data(T5, d5), data(T5, d5), eot(T5)}, 4,
       "ACK CTS ACK", 5, {" A variable header came where the data of backup was due: the calculator started over. "},
       recvreport::OUTOFSTEP},
      {"a header where a variable's data is due", 0, 5, {var(T5, 0x0C, "S"), ack(T5), var(T5, 0x0C, "T"), ack(T5)},
       3, "ACK CTS", 5, {"the data of S was due"}, recvreport::OUTOFSTEP},
      {"a name it already holds: the calculator started over", 0, 5,
       {var(T5, 0x0C, "S"), ack(T5), data(T5, d5), var(T5, 0, "R"), ack(T5), data(T5, d5), var(T5, 0x0C, "S"), ack(T5)},
       7, "ACK CTS ACK ACK CTS ACK", 5, {"The calculator sent S a second time: it started the transfer over."},
       recvreport::OUTOFSTEP},
      {"the same name under another type is another variable", 0, 2,
       {var(T2, 0x00, "A"), ack(T2), data(T2, d5), var(T2, 0x05, "A"), ack(T2), data(T2, d5), eot(T2)}, 7,
       "ACK CTS ACK ACK CTS ACK ACK", 2, {}},
      {"an end of transmission where data is due", 0, 5, {var(T5, 0x0C, "S"), ack(T5), eot(T5)}, 3, "ACK CTS", 5,
       {"The transfer ended before the data of S"}, recvreport::OUTOFSTEP},
      {"silence where data is due: the calculator gave up", 0, 5, {var(T5, 0x0C, "S"), ack(T5)}, 2, "ACK CTS", 5,
       {"Nothing more came for 3 seconds in the middle of the transfer: the calculator gave it up."},
       recvreport::GAVEUP},
      {"silence in the middle of a packet", 0, 5, {var(T5, 0x0C, "S"), ack(T5), head(T5, C_DATA, 5)}, 3,
       "ACK CTS", 5, {"the calculator gave it up."}, recvreport::GAVEUP},
      {"silence after the screen request", 5, 5, {ack(T5)}, 1, "", 5, {"the calculator gave it up."},
       recvreport::GAVEUP},
      {"another command is acknowledged, kept, and changes nothing", 5, 5,
       {pkt(T5, C_SKIP, {3}), ack(T5), pkt(T5, 0x2D), data(T5, d5)}, 4, "ACK ACK ACK", 5, {}},
      {"acknowledges whose length is not 0 are kept as four bytes", 0, 5,
       {var(T5, 0x0C, "S"), ack(T5, 7), data(T5, d5), ack(T5, 1), eot(T5)}, 5, "ACK CTS ACK ACK", 5, {}},
      {"a TI-82 turns ctype to 2 at its first packet", 0, 5, {var(T2, 0x00, "A"), ack(T2), data(T2, d5), eot(T2)},
       4, "ACK CTS ACK ACK", 2, {"< 256>< 2 9>", " TI-82 header: type 00 (Real), len 5, name A."}},
      {"a TI-85 turns it back to 5", 0, 2, {eot(T5)}, 1, "ACK", 5, {"< 556>"}},
      {"a checksum error is reported and asked for again; the good copy is kept", 5, 5,
       {data(T5, {0x80, 0x80}, 1), data(T5, {0x80, 0x80})}, 2, "ERR ACK", 5,
       {"chksum error, calc=256, recv=257", "< 55a>"}, recvreport::DONE, {0}, 0, 1},
      {"a packet bad four times running is acknowledged, kept and counted", 5, 5,
       {data(T5, {0x80, 0x80}, 1), data(T5, {0x80, 0x80}, 1), data(T5, {0x80, 0x80}, 1), data(T5, {0x80, 0x80}, 1)},
       4, "ERR ERR ERR ACK", 5, {"chksum error, calc=256, recv=257"}, recvreport::DONE, {0, 1, 2}, 1, 3},
      {"bad counts start again at each good packet", 0, 5,
       {var(T5, 0x0C, "S"), ack(T5), data(T5, d5, 1), data(T5, d5), var(T5, 0x0C, "T"), ack(T5), data(T5, d5, 1),
        data(T5, d5), eot(T5)},
       9, "ACK CTS ERR ACK ACK CTS ERR ACK ACK", 5, {}, recvreport::DONE, {2, 6}, 0, 2},
      {"a header asked for again", 0, 5,
       {pkt(T5, C_VAR, recs::varpayload(T5, 5, 0x0C, "S"), 7), var(T5, 0x0C, "S"), ack(T5), data(T5, d5), eot(T5)}, 5,
       "ERR ACK CTS ACK ACK", 5, {" TI-85 header: type 0c (String), len 5, name S."}, recvreport::DONE, {0}, 0, 1},
      {"asked for again, another packet came: out of step", 5, 5, {data(T5, {0x80, 0x80}, 1), eot(T5)}, 2, "ERR", 5,
       {"Asked for a packet again, the calculator sent another (92): stopped."}, recvreport::OUTOFSTEP, {0}, 0, 1},
      {"a data sum above 0x7FFF shows negative", 5, 5, {data(T5, bytes(200, 0xFF), -2), data(T5, bytes(200, 0xFF))},
       2, "ERR ACK", 5, {"chksum error, calc=-14536, recv=-14538"}, recvreport::DONE, {0}, 0, 1},
      {"an announced length of 0x8001 is refused, its head kept and acknowledged", 0, 5,
       {head(T5, C_DATA, 0x8001), eot(T5)}, 2, "ACK ACK", 5, {"hdrlen too big: -32767"}},
      {"an announced length of 0x8000 is taken", 5, 5, {data(T5, big)}, 1, "ACK", 5, {}},
  };
  for (const countercase &r : rows) {
    SCOPED_TRACE(r.what);
    conreset();
    auto p = std::make_unique<scripted>();
    p->packets = r.packets;
    scripted *calc = plug(std::move(p));
    L->ctype = r.ctype;
    memset(L->h, 0xEE, sizeof L->h); // what the buffer held before
    line->budget = 3000000;
    recvreport rep;
    EXPECT_NO_THROW(rep = L->recv(r.start)) << "it waited on"; // the budget broke a wait that would not end
    // The buffer holds the records of the packets taken, back to back from offset 0, and
    // the bytes after them are as they were.
    EXPECT_EQ(rep.how, r.how);
    EXPECT_EQ(rep.badsums, r.badsums);
    EXPECT_EQ(rep.resent, r.resent);
    EXPECT_EQ(rep.why.empty(), r.how == recvreport::DONE) << rep.why;
    bytes want;
    for (size_t i = 0; i < r.ends; i++)
      if (std::find(r.gone.begin(), r.gone.end(), i) == r.gone.end()) want = cat(want, r.packets[i].stored);
    ASSERT_EQ(L->hl, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), L->h));
    if (r.gone.empty()) {
      EXPECT_EQ(L->h[L->hl], 0xEE); // a copy that went may lie there
    }
    if (r.how != recvreport::GAVEUP) {
      EXPECT_EQ(L->last + r.packets[r.ends - 1].stored.size(), L->hl);
    }
    std::string ids;
    EXPECT_EQ(answers(calc->heard, &ids), r.answers);
    EXPECT_EQ(ids, std::string(ids.size(), static_cast<char>('0' + r.ctypeafter)));
    EXPECT_EQ(calc->heard.size() % 4, 0u);
    EXPECT_EQ(L->ctype, r.ctypeafter);
    std::string s = screentext();
    for (const std::string &c : r.console) EXPECT_TRUE(shows(c)) << c << "\n" << s;
    size_t acks = 0;
    for (size_t i = 0; i < r.ends; i++) acks += r.packets[i].b[1] == C_ACK;
    EXPECT_EQ(count(s, " Data received. <ACK> "), acks) << s;
  }
}

TEST_F(Recv, ConsoleLinesOfAVariable) {
  auto p = std::make_unique<scripted>();
  p->packets = {var(M_TI85, 0x0C, "S"), ack(M_TI85), data(M_TI85, recs::pattern(5)), eot(M_TI85)};
  plug(std::move(p));
  hd.keys.script = "\r"; // the save prompt: an empty name saves nothing
  recvcmd();
  const char *want[] = {
      "Waiting... Receiving header from calculator.",
      "< 556>< 5 9>",
      " TI-85 header: type 0c (String), len 5, name S.",
      " Receiving header from calculator.",
      " Data received. <ACK>",
      " Receiving header from calculator.",
      "< 556> Receiving header from calculator.",
      "< 556>",
      "      Save to file? (empty quits):", // "\n" alone keeps the column
  };
  int y = 2; // "\nWaiting..." moves down a line first
  for (const char *w : want) {
    std::string row = rowtext(y++);
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), w) << screentext();
  }
  EXPECT_EQ(screentext().find("Done!"), std::string::npos);
  EXPECT_EQ(L->hl, 9 + 4 + 9 + 4); // the records stay for V and D
}

// ---- transfers that go wrong --------------------------------------------------------------

TEST_F(Recv, AStreamLongerThanTheBufferStopsAtItsEndAndOffersNoSave) {
  auto flood = [] {
    auto c = std::make_unique<vcalc>(85);
    c->faults.flood = 60000;
    return c;
  };
  vcalc *calc = plug(flood());
  hd.keys.script = "keys after";
  recvreport rep = recvcmd();
  std::string s = screentext();
  EXPECT_NE(s.find(" Transfer too large for the buffer: stopped. "), std::string::npos) << s;
  EXPECT_EQ(s.find("Save to file?"), std::string::npos) << s;
  EXPECT_EQ(getch(), 'k'); // no key was read: back to the command loop
  EXPECT_TRUE(rep.toobig);
  EXPECT_LE(L->hl, HSIZE);
  EXPECT_GT(L->hl, HSIZE - 4100);
  // The packet that did not fit was not acknowledged: after the PC's last answer the
  // calculator sent one packet (besides its own acknowledges), and that was its last.
  size_t lastin = 0;
  for (size_t i = 0; i < calc->log.size(); i++)
    if (!calc->log[i].out) lastin = i;
  std::vector<uint8_t> after;
  for (size_t i = lastin + 1; i < calc->log.size(); i++)
    if (calc->log[i].cmd != C_ACK) after.push_back(calc->log[i].cmd);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(calc->log.back().out);
  EXPECT_EQ(calc->log.back().cmd, after[0]);
  // What arrived can be viewed and displayed, within the buffer.
  uint32_t off = 0, n = 0;
  for (; off < L->hl; off = L->records().next(off)) n++;
  EXPECT_GT(n, 20u);
  hd.keys.script = std::string(5000, ' ');
  hd.keys.pos = 0;
  cmdenv e = env();
  EXPECT_NO_THROW(cmd_disp(e));
}

// Keys for a whole session: a hook runs when the first key is asked for (the line is open
// by then), and a Ctrl-C (0x03) is handed over only once when() holds.
struct gatedkeys : keysource {
  std::string script;
  size_t pos = 0;
  std::function<void()> first;
  std::function<bool()> when;
  void pump(bool wait) override {
    if (first) {
      auto f = first;
      first = nullptr;
      f();
    }
    if (keywaiting()) return;
    if (pos >= script.size() || (script[pos] == 0x03 && when && !when())) {
      if (wait) throw scriptend{};
      return;
    }
    char c = script[pos++];
    if (c == 0x03) {
      breakpush();
      if (wait) pump(true);
    } else {
      keypush(static_cast<uint8_t>(c));
    }
  }
  bool polls() const override { return true; }
};

TEST_F(Recv, ACalculatorThatFallsSilentIsBrokenByCtrlCAndTheNextKeyIsTaken) {
  recs::scratchdir dir;
  tilink P;
  gatedkeys k;
  k.script = "r\x03" "2";
  k.first = [&P] { simcalc(P)->link.faults.silentafter = 40; };
  k.when = [&P] { return simcalc(P)->link.silent(); };
  runprogram(P, k);
  int brk = rowof(" User break.");
  ASSERT_GT(brk, 0) << screentext();
  EXPECT_LT(rowof("Waiting..."), brk);
  EXPECT_EQ(rowtext(brk + 1).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(lastrowof(" Ready."), brk + 2);
  EXPECT_EQ(rowof(" Protocol set to TI-82."), brk + 3);
  EXPECT_EQ(rowof("Save to file?"), 0);
  EXPECT_EQ(simcalc(P)->link.bytesin + simcalc(P)->link.bytesout, 40);
  EXPECT_GT(P.hl, 0); // what arrived stays
  EXPECT_TRUE(dir.names().empty()); // no file was begun
}

TEST_F(Recv, AStreamLongerThanTheBufferReturnsToTheKeys) {
  tilink P;
  gatedkeys k;
  k.script = "r5";
  k.first = [&P] { simcalc(P)->faults.flood = 50000; };
  runprogram(P, k);
  int stop = rowof(" Transfer too large for the buffer: stopped.");
  ASSERT_GT(stop, 0) << screentext();
  EXPECT_EQ(rowof(" Protocol set to TI-85."), stop + 1) << screentext();
}

// ---- the R command through the whole program ---------------------------------------------

// The chunks of a group file's data section, after checking its head and checksum.
std::vector<bytes> chunks(const bytes &f, uint8_t model) {
  std::vector<bytes> v;
  EXPECT_GE(f.size(), 57u);
  if (f.size() < 57) return v;
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), std::string("**TI8") + char('0' + model) + "**");
  EXPECT_EQ(f[9], model == 5 ? 0x0C : 0x0A);
  size_t len = recs::word(f, 53);
  EXPECT_EQ(f.size(), 55 + len + 2);
  unsigned sum = 0;
  for (size_t i = 55; i < 55 + len && i < f.size(); i++) sum += f[i];
  EXPECT_EQ(recs::word(f, f.size() - 2), sum & 0xFFFF);
  for (size_t at = 55; at + 2 <= 55 + len && at + 2 <= f.size();) {
    size_t n = recs::word(f, at);
    v.emplace_back(f.begin() + static_cast<long>(at + 2), f.begin() + static_cast<long>(std::min(at + 2 + n, f.size())));
    at += 2 + n;
  }
  return v;
}

// The chunks that the calculator's memory should give: each header, then its data.
std::vector<bytes> memory(const vcalc &c) {
  std::vector<bytes> v;
  for (const vvar &x : c.vars) v.push_back(x.hdr), v.push_back(x.data);
  return v;
}

TEST_F(Recv, RSavesTheCalculatorsMemoryAsAGroupFile) {
  for (const char *model : {"--sim", "--sim=82"}) {
    SCOPED_TRACE(model);
    recs::scratchdir dir;
    conreset();
    gatedkeys k;
    k.script = "rmem.grp\r";
    tilink P;
    runprogram(P, k, {model});
    EXPECT_NE(rowof("Done!"), 0) << screentext();
    uint8_t m = model[5] ? 2 : 5;
    EXPECT_EQ(chunks(recs::readall("mem.grp"), m), memory(*simcalc(P)));
  }
}

TEST_F(Recv, QuirkyAcknowledgesChangeNothingThatIsSavedOrViewed) {
  recs::scratchdir dir;
  gatedkeys plain;
  plain.script = "rplain.85g\r";
  runprogram(plain);
  // With quirks: R, then V saving every variable into a file of its own.
  gatedkeys k;
  k.script = "rquirky.85g\rv";
  const char *names[] = {"a.85n", "b.85l", "c.85s", "d.85p", "e.85i"};
  for (const char *n : names) k.script += std::string(n) + "\r";
  tilink P;
  runprogram(P, k, {"--sim", "--sim-quirks"});
  vcalc *c = simcalc(P);
  ASSERT_TRUE(c->quirks);
  ASSERT_EQ(c->vars.size(), 5u);
  // The acknowledges in the buffer are those of the PC's clear to send: a packet without
  // data, whose acknowledge carries 0 even from a quirky calculator.
  size_t acks = 0, quirky = 0;
  for (uint32_t off = 0; off < P.hl; off = P.records().next(off))
    if (P.h[off + 1] == C_ACK) acks++, quirky += (P.h[off + 2] | P.h[off + 3]) != 0;
  EXPECT_EQ(acks, 5u);
  EXPECT_EQ(quirky, 0u);
  EXPECT_EQ(recs::readall("quirky.85g"), recs::readall("plain.85g"));
  for (size_t i = 0; i < 5; i++) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(chunks(recs::readall(names[i]), 5), (std::vector<bytes>{c->vars[i].hdr, c->vars[i].data}));
  }
  // The listing ends with the end of transmission, in step with the records.
  EXPECT_NE(screentext().find(" TI-85 header: type 00 (DATA-part), len 0, name --."), std::string::npos);
}

TEST_F(Recv, RWithABackupSavesItsHeaderAndThreeParts) {
  recs::scratchdir dir;
  gatedkeys k;
  k.script = "rbk.85b\r";
  tilink P;
  runprogram(P, k, {"--sim", "--sim-send=backup"});
  EXPECT_NE(rowof("Done!"), 0) << screentext();
  vcalc *c = simcalc(P);
  vbackup b = c->hasbackup ? c->backup : c->makebackup();
  EXPECT_EQ(chunks(recs::readall("bk.85b"), 5), (std::vector<bytes>{b.hdr, b.part[0], b.part[1], b.part[2]}));
  EXPECT_EQ(screentext().find("Transfer incomplete"), std::string::npos);
}

// ---- what a receive refuses, and what it tells before the save ---------------------------

TEST_F(Recv, AMachineIdOfNoKnownModelIsRefusedNamedAndNeverNamesAFile) {
  for (uint8_t id : {0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x0A, 0x83, 0x98, 0x00}) {
    for (uint8_t before : {2, 5}) {
      SCOPED_TRACE(testing::Message() << std::hex << int(id) << " ctype " << int(before));
      conreset();
      recs::scratchdir dir;
      const std::vector<wire> packets = {var(id, 0x0C, "EVIL"), ack(id), data(id, recs::pattern(5)), eot(id)};
      auto p = std::make_unique<scripted>();
      p->packets = packets;
      scripted *calc = plug(std::move(p));
      L->ctype = before;
      line->budget = 3000000;
      hd.keys.script = "evil.85g\r";
      hd.keys.pos = 0;
      recvreport rep;
      EXPECT_NO_THROW(rep = recvcmd());
      EXPECT_EQ(rep.how, recvreport::BADMODEL);
      EXPECT_EQ(L->ctype, before); // never a model it does not know
      char name[64];
      snprintf(name, sizeof name, "Machine id %02x is no calculator this program knows: stopped.", id);
      EXPECT_TRUE(shows(name)) << screentext();
      EXPECT_EQ(rep.why + ".", name + 0);
      EXPECT_EQ(answers(calc->heard), ""); // not even acknowledged
      EXPECT_EQ(rowof("Save to file?"), 0);
      EXPECT_TRUE(dir.names().empty());
    }
  }
}

TEST_F(Recv, TheWriterNamesOnlyTheKnownModels) {
  recs::scratchdir dir;
  tilink P;
  recs::variable(P, M_TI85, 0x0C, "S", recs::pattern(5));
  for (uint8_t model : {0x0A, 0x0F, 0x00}) {
    P.ctype = model;
    conreset();
    std::unique_ptr<target> t = openfile("x.85g");
    ASSERT_TRUE(t);
    std::string said = savefile(*t, P.records(), P.ctype, SAVE_ALL, 0);
    cprintf("%s", said.c_str());
    EXPECT_TRUE(t->close());
    EXPECT_TRUE(recs::readall("x.85g").empty()) << int(model);
    EXPECT_TRUE(shows(" No group file for model " + std::to_string(model) + ". "));
  }
}

// What R tells before its prompt, above it; the user may still save, and what is saved is
// what arrived.
TEST_F(Recv, RTellsBeforeItsPromptOfBadChecksumsAndOfWhatTheFileLeavesOut) {
  const uint8_t T5 = M_TI85, T2 = M_TI82;
  bytes d = recs::pattern(5, 3);
  struct row {
    const char *what;
    std::vector<wire> packets;
    const char *told;
    std::vector<std::string> leftout;
    int badsums;
    std::vector<bytes> chunks; // of the saved file
  };
  const row rows[] = {
      {"a packet bad four times running", {var(T5, 0x0C, "S"), ack(T5), data(T5, d, 1), data(T5, d, 1), data(T5, d, 1),
        data(T5, d, 1), eot(T5)},
       " 1 packet failed the checksum: the file would hold it as it came. ", {}, 1,
       {recs::varpayload(T5, 5, 0x0C, "S"), d}},
      {"a variable under another machine id", {var(T5, 0x0C, "S"), ack(T5), data(T5, d), var(T2, 0x00, "B"), ack(T2),
        data(T2, d), var(T2, 0x05, "C"), ack(T2), data(T2, d), eot(T5)},
       " Left out of the file (another model's machine id): B, C. ", {"B", "C"}, 0,
       {recs::varpayload(T5, 5, 0x0C, "S"), d}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    recs::scratchdir dir;
    conreset();
    auto p = std::make_unique<scripted>();
    p->packets = r.packets;
    plug(std::move(p));
    line->budget = 3000000;
    hd.keys.script = "got.85g\r";
    hd.keys.pos = 0;
    recvreport rep = recvcmd();
    EXPECT_EQ(rep.how, recvreport::DONE);
    EXPECT_EQ(rep.badsums, r.badsums);
    EXPECT_EQ(rep.leftout, r.leftout);
    int told = rowof(trim(r.told).substr(0, 40)), prompt = rowof("Save to file?");
    ASSERT_GT(told, 0) << screentext();
    EXPECT_TRUE(shows(r.told)) << screentext();
    EXPECT_LT(told, prompt);
    EXPECT_NE(rowof("Done!"), 0);
    EXPECT_EQ(chunks(recs::readall("got.85g"), 5), r.chunks);
  }
}

// A clean transfer tells nothing of the sort.
TEST_F(Recv, ACleanTransferTellsNothingBeforeItsPrompt) {
  const std::vector<wire> packets = {var(M_TI85, 0x0C, "S"), ack(M_TI85), data(M_TI85, recs::pattern(5)),
                                     eot(M_TI85)};
  auto p = std::make_unique<scripted>();
  p->packets = packets;
  plug(std::move(p));
  hd.keys.script = "\r";
  recvreport rep = recvcmd();
  EXPECT_EQ(rep.badsums, 0);
  EXPECT_TRUE(rep.leftout.empty());
  EXPECT_FALSE(shows("checksum"));
  EXPECT_FALSE(shows("Left out"));
}

// Before the calculator's user presses SEND no transfer is under way: R waits with no limit
// (here until the budget of reads, many times the give-up's count, breaks it).
struct restless : guardedline {
  using guardedline::guardedline;
  void idlewait() override {} // the budget of reads, not the clock, ends the wait
};

TEST_F(Recv, TheWaitForSendNeverGivesUp) {
  plugline(std::make_unique<restless>(std::make_unique<scripted>(), 1000000));
  hd.keys.script = "\r";
  EXPECT_THROW(recvcmd(), linebreak);
  recvreport rep;
  EXPECT_THROW(rep = reportof(std::make_unique<restless>(std::make_unique<scripted>(), 1000000)), linebreak);
  EXPECT_EQ(rep.how, recvreport::DONE);
  EXPECT_FALSE(shows("gave it up"));
}

// A line whose PC stops for a while at one read, as a PC stopped (SIGSTOP) or starved of the
// processor does: the calculator's clock runs on without a step, so that at its next step
// it finds its exchange stalled for longer than it waits, and gives it up.
struct stalledline : guardedline {
  long at;
  using guardedline::guardedline;
  uint8_t getmsr() override {
    if (vcalc *c = calcof(*this)) c->giveupms = reads == at ? 0 : 2000;
    return guardedline::getmsr();
  }
};

// The virtual calculator gives up in the middle of its group and sends it again from the
// start: R ends with one line, offers no save and saves nothing twice.
TEST_F(Recv, ACalculatorThatGivesUpMidTransferEndsTheReceiveWithOneLine) {
  // The reads a whole transfer of the demo memory takes, to stall it at a few points inside.
  long whole;
  {
    plug(std::make_unique<vcalc>(85));
    ASSERT_EQ(L->recv(0).how, recvreport::DONE);
    whole = line->reads;
  }
  auto stalled = [](long at) {
    auto l = std::make_unique<stalledline>(std::make_unique<vcalc>(85));
    l->at = at;
    return l;
  };
  for (long at : {whole / 10, whole / 3, whole * 9 / 10}) {
    SCOPED_TRACE(at);
    recs::scratchdir dir;
    conreset();
    plugline(stalled(at));
    hd.keys.script = "x.85g\r";
    hd.keys.pos = 0;
    recvreport rep;
    EXPECT_NO_THROW(rep = recvcmd());
    EXPECT_TRUE(rep.how == recvreport::OUTOFSTEP || rep.how == recvreport::GAVEUP) << screentext();
    EXPECT_EQ(count(screen(), rep.why.substr(0, 30)), 1u) << screentext();
    EXPECT_EQ(rowof("Save to file?"), 0);
    EXPECT_TRUE(dir.names().empty());
  }
}

} // namespace
