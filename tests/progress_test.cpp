// How far a packet has come: the link tells its observer of every data byte of a packet it
// receives or sends and of the packet's end (or its cut, at a break); the interactive
// program shows the bytes done of the packet's length at the right end of status row 24,
// and leaves the work area's texts exactly as they are.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "link/link.h"
#include "options.h"
#include "output.h"
#include "records.h"
#include "testutil.h"

namespace {

using recs::bytes;

struct event {
  uint8_t cmd;
  unsigned len, done;
};
// An observer that records every progress it is told; with breakhalfway it holds both Shift
// keys half-way through the picture's 1010 bytes.
struct recorder : linkobserver {
  std::vector<event> events;
  bool breakhalfway = false;
  void progress(const uint8_t *rec, unsigned done) override {
    events.push_back({rec[1], unsigned(rec[2] | rec[3] << 8), done});
    if (breakhalfway && rec[1] == C_DATA && done == 505) breakpush();
  }
};

struct Progress : ::testing::Test {
  headless hd;
  recorder heard;
  std::unique_ptr<guardedline> line;
  std::unique_ptr<tilink> L; // on line; the user's break ends its waits
  vcalc *calc = nullptr;
  void plug(long budget = 50000000) {
    auto c = std::make_unique<vcalc>(85);
    calc = c.get();
    L.reset();
    line = std::make_unique<guardedline>(std::move(c), budget);
    L = std::make_unique<tilink>(*line);
    L->stop.keys = keybreak;
    L->release();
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
  L->observer = &heard;
  std::vector<event> &events = heard.events;
  L->recv(0);
  // The demo memory: five variables, a header and a data packet each.
  expectwhole(events, 10);
  size_t datas = 0;
  for (auto &e : events) datas += e.cmd == C_DATA && e.done == PKT_DONE;
  EXPECT_EQ(datas, 5u);

  // The same records sent back: sendhdr tells of them in the same way.
  events.clear();
  uint16_t at = 0;
  uint8_t *h = L->h;
  for (uint32_t off = 0; off < L->hl; off = L->records().next(off)) {
    if (h[off + 1] != C_VAR && h[off + 1] != C_DATA) continue;
    memmove(h + at, h + off, 4 + L->records().len(off)); // the chain a send builds: no acknowledges
    at = static_cast<uint16_t>(at + 4 + L->records().len(at));
  }
  EXPECT_EQ(L->sendhdr(h), 0); // the first header alone: the calculator then sends clear to send
  expectwhole(events, 1);
  EXPECT_EQ(events.front().cmd, C_VAR);
}

TEST_F(Progress, ABreakCutsThePacketShort) {
  plug();
  heard.breakhalfway = true;
  L->observer = &heard;
  std::vector<event> &events = heard.events;
  EXPECT_THROW(L->recv(0), linebreak);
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
  L->recv(0); // the link's own observer, which shows nothing
  EXPECT_TRUE(heard.events.empty());
  EXPECT_GT(L->hl, 1000);
}

// ---- the status row ---------------------------------------------------------------------

void statusarea() {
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
// comes, and the work area ends exactly as it does with no progress shown (the full-screen
// observer but for its progress).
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
  struct noprogress : screenobserver {
    void progress(const uint8_t *, unsigned) override {}
  };
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown);
    conreset();
    statusarea();
    recs::scratchdir dir;
    hd.keys.script = "\r"; // the save prompt gets an empty line: nothing saved
    hd.keys.pos = 0;
    auto w = std::make_unique<watching>(std::make_unique<vcalc>(85));
    screenlink P(*w);
    noprogress quiet;
    if (!shown) P.observer = &quiet;
    P.release();
    options o;
    cmdenv e{P, o};
    cmd_recv(e);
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
  }
}

} // namespace
