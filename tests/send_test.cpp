// Sending group files to the virtual calculator: the chain of records built from the file,
// the exchange that carries it, and every way a file or a calculator stops it, with the
// message and the state each leaves; and the X command as a user drives it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>

#include "commands/commands.h"
#include "console/console.h"
#include "console/headless.h"
#include "cable/simcable.h"
#include "data/groupfile.h"
#include "link/link.h"
#include "options.h"
#include "vcalc/vcalc.h"
#include "records.h"
#include "testutil.h"

namespace {

using recs::bytes;

bytes le(unsigned n) { return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}; }
bytes cat(bytes a, const bytes &b) { return a.insert(a.end(), b.begin(), b.end()), a; }

using recs::groupfile;
using recs::section;

// TI-85 variable headers (size, type, counted name) and TI-82 ones (size, type, 8-byte name).
bytes hdr85(unsigned size, uint8_t type, const std::string &name) {
  return recs::varpayload(0x85, static_cast<uint16_t>(size), type, name);
}
bytes hdr82(unsigned size, uint8_t type, const std::string &name) {
  return recs::varpayload(0x82, static_cast<uint16_t>(size), type, name);
}
const bytes pi85 = {0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}; // a real: 10 bytes

// What the calculator received from the PC, one entry per packet: "VAR", "DATA", "ACK", ...
std::string heard(const vcalc &c, uint8_t *id = nullptr) {
  std::string s;
  for (const vcalc::pkt &p : c.log) {
    if (p.out) continue;
    if (id) *id = p.id;
    const char *n = p.cmd == C_VAR ? "VAR" : p.cmd == C_DATA ? "DATA" : p.cmd == C_ACK ? "ACK" : p.cmd == C_EOT ? "EOT" : "?";
    s += s.empty() ? n : std::string(" ") + n;
  }
  return s;
}

// The records of the link's buffer up to hl, as "VAR DATA ...", each record's length field
// as stored.
std::string chain(const tilink &L) {
  std::string s;
  recbuf b = L.records();
  for (uint32_t off = 0; off < b.hl && off < HSIZE; off = b.next(off)) {
    uint8_t c = b.byte(off + 1);
    s += s.empty() ? "" : " ";
    s += c == C_VAR ? "VAR" : c == C_DATA ? "DATA" : "?";
  }
  return s;
}

// The descriptors the process holds open.
size_t openfds() {
  size_t n = 0;
  namespace fs = std::filesystem;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) n++;
  return n;
}

struct Send : ::testing::Test {
  headless hd;
  recs::scratchdir dir;
  std::unique_ptr<guardedline> line;
  std::unique_ptr<screenlink> L; // on line, as the full-screen program makes it
  options o;
  vcalc *calc = nullptr;
  fakeclock *clock = nullptr; // set: the line moves it a millisecond at every read
  size_t fds = 0;             // the descriptors open before the last xmit

  // A fresh virtual calculator on a fresh line, and a fresh link on it (the one before goes first).
  void plug(int model, long memory = -1, const std::function<void(vcalc &)> &tune = {}) {
    auto c = std::make_unique<vcalc>(model, memory);
    calc = c.get();
    if (tune) tune(*c);
    if (clock) plugline(std::make_unique<clockedline>(*clock, std::move(c)));
    else plugline(std::make_unique<guardedline>(std::move(c)));
  }
  void plugline(std::unique_ptr<guardedline> l) {
    L.reset();
    line = std::move(l);
    L = std::make_unique<screenlink>(*line);
    L->release();
  }
  // The X command with this file's contents typed in as its name, and how its send ended.
  sendresult xmit(const bytes &contents, const std::string &name = "x.85g") {
    recs::writeall(name, contents);
    hd.keys.script = name + "\r";
    hd.keys.pos = 0;
    fds = openfds();
    cmdenv e{*L, o};
    cmd_xmit(e);
    return e.lastsend;
  }
};

bool succeeded() { return screentext().find(" Data transfered successfully.") != std::string::npos; }

// ---- the chain and the exchange ------------------------------------------------------------

TEST_F(Send, ALastVariableWithATwelveByteDataChunkIsSentWhole) {
  // A TI-85 real: its data chunk is exactly 12 bytes, all that remains after its header.
  plug(85);
  xmit(groupfile(0x0C, section({hdr85(10, 0x00, "R"), pi85})));
  EXPECT_TRUE(succeeded()) << screentext();
  EXPECT_EQ(heard(*calc), "VAR ACK DATA EOT");
  const vvar *v = calc->find({'R'});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, pi85);
  EXPECT_EQ(chain(*L), "VAR DATA");
  EXPECT_EQ(L->hl, 4 + 5 + 4 + 10);
  EXPECT_EQ(L->h[L->hl], 5);
  EXPECT_EQ(L->h[L->hl + 1], C_EOT);
}

struct buildcase {
  const char *what;
  int model;         // the virtual calculator's
  uint8_t code;      // the file's model code
  bytes sect;
  std::string heard; // what the calculator receives
  std::string chain; // the records left below hl
  uint8_t ctype;     // afterwards
};

TEST_F(Send, ChainsAndExchangesTable) {
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  bytes prog = {4, 0, 0xE1, 0x3F, 0xE1, 0x3F};
  bytes bkhdr = {40, 0, 0x1D, 30, 0, 20, 0, 0x00, 0x80};
  bytes real82 = {0x00, 0x80, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98};
  const buildcase rows[] = {
      {"an empty data section", 85, 0x0C, {}, "EOT", "", 5},
      {"a section of 12 bytes builds nothing", 85, 0x0C, section({bytes(10, 7)}), "EOT", "", 5},
      {"12 bytes left where a variable would begin are not read", 85, 0x0C,
       cat(section({hdr85(7, 0x0C, "S"), str}), section({bytes(10, 1)})), "VAR ACK DATA EOT", "VAR DATA", 5},
      {"13 bytes left are read as a further variable", 85, 0x0C,
       cat(section({hdr85(7, 0x0C, "S"), str}), section({hdr85(3, 0x0C, "TT"), {1, 0, 'x'}})),
       "VAR ACK DATA VAR ACK DATA EOT", "VAR DATA VAR DATA", 5},
      {"two variables of a group", 85, 0x0C, section({hdr85(7, 0x0C, "S"), str, hdr85(6, 0x12, "P"), prog}),
       "VAR ACK DATA VAR ACK DATA EOT", "VAR DATA VAR DATA", 5},
      {"a backup: three data chunks, no end of transmission", 85, 0x0C,
       section({bkhdr, bytes(40, 1), bytes(30, 2), bytes(20, 3)}), "VAR ACK DATA DATA DATA", "VAR DATA DATA DATA", 5},
      {"chunks after a backup go as further variables, still no end", 85, 0x0C,
       section({bkhdr, bytes(40, 1), bytes(30, 2), bytes(20, 3), hdr85(7, 0x0C, "S"), str}),
       "VAR ACK DATA DATA DATA VAR ACK DATA", "VAR DATA DATA DATA VAR DATA", 5},
      {"type 0x0F in a TI-85 file is an ordinary variable", 85, 0x0C,
       section({hdr85(7, 0x0F, "S"), str, hdr85(6, 0x12, "P"), prog}), "VAR ACK DATA VAR ACK DATA EOT",
       "VAR DATA VAR DATA", 5},
      {"a TI-82 file goes out with machine id 0x02", 82, 0x0A, section({hdr82(9, 0x00, "A"), real82}),
       "VAR ACK DATA EOT", "VAR DATA", 2},
      {"any model code but 0x0C means the TI-82", 82, 0x0B, section({hdr82(9, 0x00, "A"), real82}),
       "VAR ACK DATA EOT", "VAR DATA", 2},
      {"type 0x1D in a TI-82 file is an ordinary variable", 82, 0x0A,
       section({hdr82(7, 0x1D, "S"), str, hdr82(9, 0x00, "A"), real82}), "VAR ACK DATA VAR ACK DATA EOT",
       "VAR DATA VAR DATA", 2},
  };
  for (const buildcase &r : rows) {
    SCOPED_TRACE(r.what);
    conreset();
    plug(r.model, 60000);
    L->ctype = r.model == 85 ? 2 : 5; // the model chosen by the user does not matter: the file decides
    xmit(groupfile(r.code, r.sect));
    EXPECT_TRUE(succeeded()) << screentext();
    uint8_t id = 0;
    EXPECT_EQ(heard(*calc, &id), r.heard);
    EXPECT_EQ(id, r.ctype);
    EXPECT_EQ(chain(*L), r.chain);
    EXPECT_EQ(L->ctype, r.ctype);
    EXPECT_EQ(L->h[L->hl], r.ctype); // the end record
    EXPECT_EQ(L->h[L->hl + 1], C_EOT);
    EXPECT_EQ(openfds(), fds); // the file is closed
  }
}

TEST_F(Send, WhatWasSentArrivesWithItsNamesTypesAndData) {
  plug(85);
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  bytes prog = {4, 0, 0xE1, 0x3F, 0xE1, 0x3F};
  xmit(groupfile(0x0C, section({hdr85(7, 0x0C, "MSG"), str, hdr85(6, 0x12, "PROG"), prog, hdr85(10, 0, "R"), pi85})));
  ASSERT_TRUE(succeeded()) << screentext();
  struct want { std::string name; uint8_t type; bytes data; };
  for (const want &w : {want{"MSG", 0x0C, str}, want{"PROG", 0x12, prog}, want{"R", 0x00, pi85}}) {
    const vvar *v = calc->find(bytes(w.name.begin(), w.name.end()));
    ASSERT_NE(v, nullptr) << w.name;
    EXPECT_EQ(v->type(), w.type);
    EXPECT_EQ(v->data, w.data);
  }
  // The console shows each record sent, the traces of the acknowledges and the end.
  std::string s = screentext();
  size_t n = 0;
  for (size_t p = 0; (p = s.find(" Sent header to calculator.", p)) != std::string::npos; p++) n++;
  EXPECT_EQ(n, 6u);
  EXPECT_NE(s.find("< 556>"), std::string::npos);
  EXPECT_NE(s.find("< 592>"), std::string::npos);
}

// A header chunk of two bytes has no type byte: it never makes a variable a backup, whatever
// the transfer buffer held where its type byte would be.
TEST_F(Send, AHeaderWithNoTypeByteIsNoBackupWhateverTheBufferHeld) {
  auto planted = [](tilink &l) {
    l.h[53 + 6] = 0x1D; // a backup's type where the second record's type byte would lie
  };
  bytes d(40, 0x33);
  bytes sect = section({hdr85(40, 0x12, "S"), d, {1, 2}, bytes(13, 7)});
  plug(85);
  planted(*L);
  sendresult sent = xmit(groupfile(0x0C, sect));
  std::string s = screentext();
  EXPECT_EQ(s.find("ends before the data"), std::string::npos) << s;
  EXPECT_EQ(chain(*L), "VAR DATA VAR DATA");
  EXPECT_FALSE(sent.backup);
  EXPECT_NE(calc->find({'S'}), nullptr); // the first variable went; the calculator refuses the second
}

TEST_F(Send, AChainThatJustFitsTheBufferIsSentAndOneByteMoreIsRefused) {
  // Records take 2 bytes more per chunk than the section, and the end record 4 more.
  bytes d1(20000, 0x11), d2(12994, 0x22);
  d1[0] = static_cast<uint8_t>(19998), d1[1] = static_cast<uint8_t>(19998 >> 8);
  d2[0] = static_cast<uint8_t>(12992), d2[1] = static_cast<uint8_t>(12992 >> 8);
  bytes sect = section({hdr85(20000, 0x12, "A"), d1, hdr85(12994, 0x12, "B"), d2});
  ASSERT_EQ(sect.size() + 4 * 2 + 4, static_cast<size_t>(HSIZE));
  plug(85, 80000);
  xmit(groupfile(0x0C, sect));
  EXPECT_TRUE(succeeded()) << screentext();
  EXPECT_EQ(L->hl, HSIZE - 4);
  ASSERT_NE(calc->find({'B'}), nullptr);
  EXPECT_EQ(calc->find({'B'})->data, d2);

  conreset();
  plug(85, 80000);
  d2.push_back(0x22);
  xmit(groupfile(0x0C, section({hdr85(20000, 0x12, "A"), d1, hdr85(12995, 0x12, "B"), d2})), "big.85g");
  EXPECT_NE(screentext().find(" File big.85g does not fit the transfer buffer."), std::string::npos) << screentext();
  EXPECT_EQ(calc->link.bytesin, 0);
  EXPECT_FALSE(succeeded());
}

// ---- files that are refused, calculators that refuse ----------------------------------------

struct failcase {
  const char *what;
  bytes file;
  const char *message;  // what is printed (the file is named n.85g)
  bool sent;            // false: nothing at all reaches the link
  uint16_t hl;          // afterwards
  std::string chain;    // the records below hl, as far as they were built
};

TEST_F(Send, RefusedFilesTable) {
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  bytes good = groupfile(0x0C, section({hdr85(7, 0x0C, "S"), str}));
  bytes two = section({hdr85(7, 0x0C, "S"), str, hdr85(7, 0x0C, "T"), str});
  auto cut = [](bytes b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); };
  // A chunk length of 0xFFFF: 0xFFFF + 2 wraps to 1 in 16 bits, which must not pass.
  bytes wrap = groupfile(0x0C, cat(le(0xFFFF), bytes(30, 0)));
  // A header chunk of 14 bytes: more than 12, so it is read, and then its data is owed.
  bytes header_only = groupfile(0x0C, section({hdr85(7, 0x0C, "ABCDEFGH")}));
  bytes header_and_one = groupfile(0x0C, cat(section({hdr85(7, 0x0C, "ABCDEFGH")}), {9}));
  bytes backup_short = groupfile(0x0C, section({{40, 0, 0x1D, 30, 0, 20, 0, 0, 0x80}, bytes(40, 1), bytes(30, 2)}));
  const failcase rows[] = {
      {"an empty file", {}, " File n.85g ends inside its head: not a group file. ", false, 0, ""},
      {"a file of a few bytes", {'*', '*', 'T', 'I'}, " File n.85g ends inside its head: not a group file. ", false, 0,
       ""},
      {"a file that ends inside its data length", cut(good, 54), " File n.85g ends before its data length. ", false, 0,
       ""},
      {"a file that ends inside a chunk's length word", cut(good, 55 + 7 + 1),
       " File n.85g ends inside a chunk's length. ", false, 16, "VAR"},
      {"a chunk length past the data length", groupfile(0x0C, section({hdr85(7, 0x0C, "S"), str}), 15),
       "err:fsize 8", false, 15, "VAR"},
      {"a chunk length of 0xFFFF", wrap, "err:fsize 32", false, 32, ""},
      {"a file that ends inside a chunk's data", cut(groupfile(0x0C, two), 55 + 16 + 2 + 3),
       "err:nodata", false, 32, "VAR DATA"},
      {"a header whose data chunk is missing", header_only,
       " File n.85g ends before the data of its last variable: nothing sent. ", false, 14, "VAR"},
      {"a header followed by one byte", header_and_one,
       " File n.85g ends before the data of its last variable: nothing sent. ", false, 15, "VAR"},
      {"a backup that lacks its third part", backup_short,
       " File n.85g ends before the data of its last variable: nothing sent. ", false,
       static_cast<uint16_t>(11 + 42 + 32), "VAR DATA DATA"},
  };
  for (const failcase &r : rows) {
    SCOPED_TRACE(r.what);
    conreset();
    plug(85);
    xmit(r.file, "n.85g");
    std::string s = screentext();
    EXPECT_NE(s.find(r.message), std::string::npos) << s;
    EXPECT_FALSE(succeeded());
    EXPECT_EQ(calc->link.bytesin > 0, r.sent);
    EXPECT_EQ(s.find("Sent header"), std::string::npos) << s;
    EXPECT_EQ(L->hl, r.hl);
    if (r.hl) {
      EXPECT_EQ(chain(*L).substr(0, r.chain.size()), r.chain);
    }
    EXPECT_EQ(openfds(), fds); // the file is closed
  }
}

struct refusecase {
  const char *what;
  std::function<void(vcalc &)> tune;
  const char *message;
  std::string heard;
};

TEST_F(Send, CalculatorRefusalsTable) {
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  bytes f = groupfile(0x0C, section({hdr85(7, 0x0C, "S"), str, hdr85(7, 0x0C, "T"), str}));
  const refusecase rows[] = {
      {"skip: out of memory", [](vcalc &c) { c.faults.nocts = C_SKIP; },
       " Error: Calculator not ready (36) [Out of Memory - Maybe] ", "VAR"},
      {"any other answer", [](vcalc &c) { c.faults.nocts = C_ERR; }, " Error: Calculator not ready (5a)", "VAR"},
      // The second byte the calculator sends is the command of its acknowledge of the header.
      {"a header answered by something else than an acknowledge",
       [](vcalc &c) { c.link.faults.flipbyte = 2, c.link.faults.flipbit = 0; }, "<err: ack=57>Error: sendblk", "VAR"},
      // Its eighth: the command of its acknowledge of the first data packet.
      {"a data packet answered by something else than an acknowledge",
       [](vcalc &c) { c.link.faults.flipbyte = 10, c.link.faults.flipbit = 2; }, "<err: ack=52>Error: sendblk",
       "VAR ACK DATA"},
  };
  for (const refusecase &r : rows) {
    SCOPED_TRACE(r.what);
    conreset();
    plug(85, -1, r.tune);
    xmit(f);
    std::string s = screentext();
    EXPECT_NE(s.find(r.message), std::string::npos) << s;
    bool oom = strstr(r.message, "Out of Memory") != nullptr;
    EXPECT_EQ(s.find("Out of Memory") != std::string::npos, oom) << s;
    EXPECT_FALSE(succeeded());
    EXPECT_EQ(heard(*calc), r.heard); // nothing after the refusal, no end of transmission
    // The chain is complete: V and D can show what was to be sent.
    EXPECT_EQ(chain(*L), "VAR DATA VAR DATA");
    EXPECT_EQ(L->h[L->hl + 1], C_EOT);
    EXPECT_EQ(openfds(), fds); // the file is closed
  }
  // Out of memory in earnest: too big for the calculator's free memory.
  conreset();
  plug(85, 2000, [](vcalc &c) { c.clear(); });
  bytes big(3000, 0x20);
  big[0] = 0xB6, big[1] = 0x0B;
  xmit(groupfile(0x0C, section({hdr85(3000, 0x0C, "BIG"), big})));
  EXPECT_NE(screentext().find(" Error: Calculator not ready (36) [Out of Memory - Maybe] "), std::string::npos);
  EXPECT_TRUE(calc->vars.empty());
}

// A packet the calculator asks for again (it came damaged) is sent again, up to three times
// in a row; a fourth request ends the send as a refusal.
TEST_F(Send, APacketAskedForAgainIsSentAgain) {
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  bytes f = groupfile(0x0C, section({hdr85(7, 0x0C, "S"), str}));
  struct row { const char *what; long from, times; bool ok; const char *heard; };
  const row rows[] = {
      {"the header, once", 1, 1, true, "VAR VAR ACK DATA EOT"},
      {"the data, three times", 2, 3, true, "VAR ACK DATA DATA DATA DATA EOT"},
      {"the data, four times: given up", 2, 4, false, "VAR ACK DATA DATA DATA DATA"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    conreset();
    plug(85, -1, [&](vcalc &c) { c.faults.rxbad = r.from, c.faults.rxbadfor = r.times; });
    xmit(f);
    std::string s = screentext();
    EXPECT_EQ(succeeded(), r.ok) << s;
    EXPECT_EQ(heard(*calc), r.heard);
    EXPECT_EQ(count(s, " The calculator asked for the packet again. "), static_cast<size_t>(std::min(r.times, 3L))) << s;
    const vvar *v = calc->find(bytes{'S'});
    if (r.ok) {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->data, str);
    } else {
      EXPECT_EQ(v, nullptr);
      EXPECT_NE(s.find("<err: ack=5a>Error: sendblk"), std::string::npos) << s;
    }
  }
}

// A reply with data (a refusal with its reason, or the calculator's own header) is read to
// its end: an R that follows at once gets the calculator's memory from its first packet.
TEST_F(Send, ARefusalIsReadWholeAndTheNextReceiveGetsTheMemory) {
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  struct row {
    const char *what;
    std::function<void(vcalc &)> tune;
    bytes file;
    const char *message;
  } rows[] = {
      {"a skip with its reason and checksum", [](vcalc &c) { c.faults.nocts = C_SKIP; },
       groupfile(0x0C, section({hdr85(7, 0x0C, "S"), str})), " Error: Calculator not ready (36)"},
      // The TI-85 takes no packet of a TI-82: its user presses SEND, and its header comes back.
      {"a file of the other model", {}, groupfile(0x0B, section({hdr82(7, 0x04, "S"), str})),
       "<err: ack= 6>Error: sendblk"},
  };
  fakeclock still; // the calculator's clock: a millisecond a read, and the user's moment
  clock = &still;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    conreset();
    plug(85, -1, r.tune);
    xmit(r.file);
    EXPECT_NE(screentext().find(r.message), std::string::npos) << screentext();
    calc->faults.nocts = 0;
    // A calculator that sent its own header waits for a clear to send until it gives up.
    calc->giveupms = 300;
    // The user takes a moment to type R.
    still.advance(calc->rearmms + 20);
    conreset();
    L->recv(0);
    EXPECT_EQ(screentext().find("hdrlen"), std::string::npos) << screentext();
    ASSERT_GT(L->hl, 4);
    EXPECT_EQ(L->h[1], C_VAR) << screentext();
    EXPECT_EQ(L->h[L->hl - 4 + 1], C_EOT);
    size_t vars = 0;
    for (uint32_t off = 0; off < L->hl; off = L->records().next(off)) vars += L->h[off + 1] == C_VAR;
    EXPECT_EQ(vars, calc->vars.size());
  }
}

TEST_F(Send, ABreakWhileNobodyAnswersLeavesTheWholeChainToView) {
  plug(85, -1, [](vcalc &c) { c.link.faults.silentafter = 0; });
  line->budget = 200000;
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  recs::writeall("x.85g", groupfile(0x0C, section({hdr85(7, 0x0C, "S"), str, hdr85(10, 0, "R"), pi85})));
  hd.keys.script = "x.85g\r";
  size_t before = openfds();
  cmdenv e{*L, o};
  EXPECT_THROW(cmd_xmit(e), linebreak);
  EXPECT_EQ(chain(*L), "VAR DATA VAR DATA");
  EXPECT_EQ(L->h[L->hl + 1], C_EOT);
  // X closes the file on its way out, the break's included: the command loop has none to close.
  EXPECT_EQ(openfds(), before);
}

// A calculator that goes still in the middle of the transfer: once it has taken part of a
// packet, or owes an answer it gives at once, X ends with one line after the lines have been
// still for longer than a calculator waits. The answer to a variable header may wait for the
// calculator's user, so that wait has no limit (the budget of reads, many times the
// give-up's count, breaks it here).
TEST_F(Send, ACalculatorThatGoesStillMidTransferEndsTheSendWithOneLine) {
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  bytes f = groupfile(0x0C, section({hdr85(7, 0x0C, "S"), str}));
  // The header is 11 bytes, the calculator's acknowledge 4, its clear to send 4, the PC's
  // acknowledge 4, the data packet 13.
  struct row { const char *what; long after; bool gaveup; };
  for (const row &r : {row{"in the middle of the header", 3, true}, row{"owing the header's acknowledge", 11, true},
                       row{"owing clear to send: its user may be asked", 15, false},
                       row{"in the middle of the data packet", 25, true},
                       row{"owing the data packet's acknowledge", 36, true}}) {
    SCOPED_TRACE(r.what);
    conreset();
    struct restless : guardedline {
      using guardedline::guardedline;
      void idlewait() override {}
      void stillwait() override {}
    };
    auto still = [&r](vcalc **made) {
      auto c = std::make_unique<vcalc>(85);
      c->link.faults.silentafter = r.after;
      if (made) *made = c.get();
      return std::make_unique<restless>(std::move(c), 1000000);
    };
    plugline(still(&calc));
    if (r.gaveup) {
      sendresult sent;
      EXPECT_NO_THROW(sent = xmit(f));
      EXPECT_EQ(sent.how, sendresult::GAVEUP);
      EXPECT_TRUE(shows(" The calculator stopped answering in the middle of the transfer (for 3 s): it gave it up. "))
          << screentext();
      EXPECT_EQ(line->pcpulls(), 0); // both lines released
    } else {
      EXPECT_THROW(xmit(f), linebreak);
      EXPECT_FALSE(shows("gave it up"));
    }
    EXPECT_FALSE(succeeded());
    EXPECT_EQ(calc->link.bytesin + calc->link.bytesout, r.after);
  }
}

// ---- the X command as a user drives it -------------------------------------------------------

TEST_F(Send, XCommandSendsAFileToTheVirtualCalculatorAndTheKeysGoOn) {
  bytes str = {5, 0, 'H', 'E', 'L', 'L', 'O'};
  recs::writeall("msg.85s", groupfile(0x0C, section({hdr85(7, 0x0C, "MSG"), str})));
  session s(hd, "xmsg.85s\r2");
  EXPECT_NE(rowof(" Send what file? (empty quits): msg.85s"), 0) << screentext();
  int ok = rowof(" Data transfered successfully.");
  EXPECT_GT(ok, 0) << screentext();
  EXPECT_EQ(rowtext(ok - 1).substr(0, 10), "< 592> OK "); // the end of transmission, then OK
  EXPECT_EQ(rowof(" Protocol set to TI-82."), ok + 1) << screentext();
  ASSERT_NE(s.calc()->find({'M', 'S', 'G'}), nullptr);
  EXPECT_EQ(s.calc()->find({'M', 'S', 'G'})->data, str);
}

TEST_F(Send, XCommandNamesThatAreNoFile) {
  mkdir("adir", 0755);
  struct row { const char *keys, *message; };
  const row rows[] = {
      {"xnothere.85g\r", " Send what file? (empty quits): nothere.85gFile nothere.85g does not exist."},
      {"xadir\r", " adir is a directory, not a group file."},
      {"x\r", " Send what file? (empty quits):"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.keys);
    conreset();
    fds = openfds();
    session s(hd, std::string(r.keys) + "5");
    int y = rowof(r.message);
    EXPECT_GT(y, 0) << screentext();
    EXPECT_EQ(s.calc()->link.bytesin, 0); // the link was never touched
    EXPECT_NE(rowof(" Protocol set to TI-85."), 0) << screentext();
    EXPECT_EQ(openfds(), fds); // nothing was left open
  }
  // An empty name prints nothing after the prompt: the next command's text follows it.
  std::string prompt = rowtext(rowof(" Send what file?"));
  EXPECT_EQ(prompt.substr(0, prompt.find_last_not_of(' ') + 1), " Send what file? (empty quits):  Protocol set to TI-85.");
}

} // namespace
