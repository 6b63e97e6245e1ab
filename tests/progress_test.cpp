// How far a packet has come: the link tells pktprogress of every data byte of a packet it
// receives or sends and of the packet's end (or its cut, at a break); the interactive
// program shows the bytes done of the packet's length at the right end of status row 24,
// and leaves the work area's texts exactly as they are.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "output.h"
#include "records.h"
#include "testutil.h"

namespace {

using recs::bytes;

struct event {
  uint8_t cmd;
  unsigned len, done;
};
std::vector<event> events;
void record(const uint8_t *rec, unsigned done) { events.push_back({rec[1], unsigned(rec[2] | rec[3] << 8), done}); }

struct Progress : ::testing::Test {
  headless hd;
  std::unique_ptr<guardedline> line;
  vcalc *calc = nullptr;
  void SetUp() override {
    resetglobals();
    events.clear();
  }
  void TearDown() override {
    pktprogress = nullptr;
    setline(nullptr);
  }
  void plug(long budget = 50000000) {
    auto c = std::make_unique<vcalc>(85);
    calc = c.get();
    line = std::make_unique<guardedline>(std::move(c), budget);
    setline(line.get());
    setmcr(3);
  }
};

// Every packet with data, in both directions: 0, each byte in turn, then its end.
void expectwhole(const std::vector<event> &ev, size_t packets) {
  size_t seen = 0;
  for (size_t i = 0; i < ev.size();) {
    const event &e = ev[i];
    ASSERT_EQ(e.done, 0u) << i;
    ASSERT_GT(e.len, 0u) << i;
    for (unsigned k = 1; k <= e.len; k++) ASSERT_EQ(ev.at(i + k).done, k) << i;
    ASSERT_EQ(ev.at(i + e.len + 1).done, PKT_DONE) << i;
    i += e.len + 2;
    seen++;
  }
  EXPECT_EQ(seen, packets);
}

TEST_F(Progress, EveryDataByteOfEveryPacketReceivedAndSent) {
  plug();
  pktprogress = record;
  recv(0);
  // The demo memory: five variables, a header and a data packet each.
  expectwhole(events, 10);
  size_t datas = 0;
  for (auto &e : events) datas += e.cmd == C_DATA && e.done == PKT_DONE;
  EXPECT_EQ(datas, 5u);

  // The same records sent back: sendhdr tells of them in the same way.
  events.clear();
  uint16_t at = 0;
  for (uint32_t off = 0; off < hl; off = recnext(off)) {
    if (h[off + 1] != C_VAR && h[off + 1] != C_DATA) continue;
    memmove(h + at, h + off, 4 + reclen(off)); // the chain a send builds: no acknowledges
    at = static_cast<uint16_t>(at + 4 + reclen(at));
  }
  EXPECT_EQ(sendhdr(h), 0); // the first header alone: the calculator then sends clear to send
  expectwhole(events, 1);
  EXPECT_EQ(events.front().cmd, C_VAR);
}

// Records, and holds both Shift keys half-way through the picture's 1010 bytes.
void breakhalfway(const uint8_t *rec, unsigned done) {
  record(rec, done);
  if (rec[1] == C_DATA && done == 505) breakpush();
}

TEST_F(Progress, ABreakCutsThePacketShort) {
  plug();
  pktprogress = breakhalfway;
  EXPECT_THROW(recv(0), linebreak);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().done, PKT_CUT);
  EXPECT_EQ(events.back().cmd, C_DATA);
  EXPECT_EQ(events.back().len, 1010u);
  EXPECT_EQ(events.end()[-2].done, 505u);
  // Only the last packet was cut; the ones before it ended.
  size_t cuts = 0;
  for (auto &e : events) cuts += e.done == PKT_CUT;
  EXPECT_EQ(cuts, 1u);
}

TEST_F(Progress, NobodyToldNothingChanges) {
  plug();
  recv(0); // pktprogress is nullptr: nothing to call
  EXPECT_TRUE(events.empty());
  EXPECT_GT(hl, 1000);
}

// ---- the status row ---------------------------------------------------------------------

void statusarea() {
  init();
  updatestatusline(4, def_sl1, def_sl2);
  textbackground(1);
  clrscr();
}

TEST_F(Progress, TheStatusRowShowsBytesDoneOfTheLengthAndClearsAtTheEnd) {
  statusarea();
  const std::string legend = rowtext(24), second = rowtext(25);
  gotoxy(7, 5);
  cprintf("work");
  const int x = wherex(), y = wherey();
  const uint8_t attr = con.attr;
  const std::string work = screentext();

  uint8_t rec[4] = {0x85, C_DATA, 0x00, 0x04};
  struct step { unsigned done; const char *tail; };
  for (const step &s : {step{0, "0 of 1024 bytes"}, step{512, "512 of 1024 bytes"}, step{1024, "1024 of 1024 bytes"}}) {
    statusprogress(rec, s.done);
    std::string row = rowtext(24);
    // Right-aligned, ending in the column before the last; the legend before it as it was.
    EXPECT_EQ(trim(row.substr(55)), std::string(24 - strlen(s.tail), ' ') + s.tail) << s.done;
    EXPECT_EQ(row[79], ' ');
    EXPECT_EQ(row.substr(0, 55), legend.substr(0, 55));
    EXPECT_EQ(at(79, 24).attr, 0x4F); // white on the status area's red
  }
  EXPECT_EQ(rowtext(25), second);
  EXPECT_EQ(wherex(), x);
  EXPECT_EQ(wherey(), y);
  EXPECT_EQ(con.attr, attr);
  EXPECT_EQ(con.wt, 2);
  EXPECT_EQ(con.wb, 23);
  statusprogress(rec, PKT_CUT);
  EXPECT_EQ(rowtext(24), legend);
  statusprogress(rec, 3);
  statusprogress(rec, PKT_DONE);
  EXPECT_EQ(screentext(), work);
}

// A whole R with the progress shown: the status row shows a packet's progress while it
// comes, and the work area ends exactly as it does with no progress shown.
struct watching : guardedline {
  std::vector<std::string> seen;
  using guardedline::guardedline;
  uint8_t getmsr() override {
    if (reads % 64 == 0) {
      std::string t = trim(rowtext(24).substr(55));
      if (seen.empty() || seen.back() != t) seen.push_back(t);
    }
    return guardedline::getmsr();
  }
};

TEST_F(Progress, TheRCommandShowsItAndLeavesTheWorkAreaAsItWas) {
  std::string without;
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown);
    resetglobals();
    conreset();
    statusarea();
    recs::scratchdir dir;
    hd.keys.script = "\r"; // the save prompt gets an empty line: nothing saved
    hd.keys.pos = 0;
    auto w = std::make_unique<watching>(std::make_unique<vcalc>(85));
    setline(w.get());
    setmcr(3);
    pktprogress = shown ? statusprogress : nullptr;
    cmd_recv();
    pktprogress = nullptr;
    std::string work;
    for (int r = 1; r <= 23; r++) work += rowtext(r) + "\n";
    if (!shown) {
      without = work;
      continue;
    }
    EXPECT_EQ(work, without);
    EXPECT_EQ(trim(rowtext(24).substr(55)), "");
    bool mid = false;
    for (const std::string &t : w->seen) mid |= t.find(" of 1010 bytes") != std::string::npos && t != "1010 of 1010 bytes";
    EXPECT_TRUE(mid) << "the picture's data packet never showed its progress";
    setline(nullptr);
  }
}

} // namespace
