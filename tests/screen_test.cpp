// Drawing records as bitmaps: bytes per row, start offset and row count by model and
// length, the block characters, the pause every 22 rows with its hint and Escape, bytes beyond the
// buffer; the D command's walk, and the S command against the virtual calculator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "commands/commands.h"
#include "console/console.h"
#include "data/data.h"
#include "output.h"
#include "console/headless.h"
#include "cable/simcable.h"
#include "vcalc/vcalc.h"
#include "records.h"
#include "options.h"
#include "testutil.h"

namespace {

using recs::bytes;

// Hands over one key each time one is asked for, first taking a picture of the screen: at
// a pause of the drawing, the work area (screen rows 2 to 23) holds the 22 rows drawn last
// and the status area the hint.
struct snapkeys : keysource {
  std::string keys;
  size_t pos = 0;
  std::vector<std::vector<std::string>> snaps;
  void pump(bool wait) override {
    if (keywaiting()) return;
    if (pos >= keys.size()) {
      if (wait) throw scriptend{};
      return;
    }
    std::vector<std::string> s;
    for (int y = 1; y <= SCRH; y++) s.push_back(rowtext(y));
    snaps.push_back(s);
    uint8_t c = static_cast<uint8_t>(keys[pos++]);
    if (c == 0x03) breakpush();
    else keypush(c);
  }
};

// What one bitmap row must look like, byte by byte.
std::string cells(const bytes &row) {
  static const char blocks[4] = {' ', '\xDE', '\xDD', '\xDB'};
  std::string s;
  for (uint8_t b : row)
    for (int k = 6; k >= 0; k -= 2) s += blocks[b >> k & 3];
  return s;
}

struct drawing {
  int result = -1;
  size_t pauses = 0;
  std::map<int, std::string> rows; // drawing row to its text, from the pauses and the end
  int cx = 0, cy = 0;              // the cursor afterwards, in the work area
  std::vector<std::string> hints;  // status row 25 at each pause
  std::string status24, status25;  // the status rows afterwards
};

enum { WORKROWS = 22 };

// The status area as start-up leaves it, and the work area current and empty.
void workarea() {
  updatestatusline(4, def_sl1, def_sl2);
  textbackground(1);
  textcolor(15);
  clrscr();
}

// Draws the record at off of L's buffer in an empty work area, the cursor at its top, with
// these keys.
drawing draw(const tilink &L, uint16_t off, const std::string &keys, int expectrows) {
  headless hd;
  workarea();
  snapkeys k;
  k.keys = keys;
  setkeys(&k);
  drawing d;
  d.result = disp_scr(L.records(), off, L.ctype);
  d.pauses = k.snaps.size();
  // At the pause after row p (the 22nd, 44th ...), work row y shows drawing row p - 22 + y.
  for (size_t i = 0; i < k.snaps.size(); i++) {
    int p = static_cast<int>(WORKROWS * (i + 1) - 1);
    for (int y = 1; y <= WORKROWS; y++) d.rows[p - WORKROWS + y] = k.snaps[i][static_cast<size_t>(y)];
    d.hints.push_back(trim(k.snaps[i][24]));
  }
  // At the end, after the first "\r\n" and one "\r\n" per row: row k on work row k + 2, or,
  // once that scrolled, the last row on work row 21.
  if (d.result == 0) {
    for (int r = 0; r < expectrows; r++) {
      int y = 1 + 1 + expectrows <= WORKROWS ? r + 2 : 21 - (expectrows - 1 - r);
      if (y >= 1) d.rows[r] = rowtext(y + 1);
    }
  }
  d.cx = wherex(), d.cy = wherey();
  d.status24 = trimmed(24), d.status25 = trimmed(25);
  setkeys(&hd.keys);
  return d;
}

const char *const HINT = " Any key shows the next rows of the picture, Esc ends it.";
const char *const SL1 = "[L]ist files [C]hange Directory  [B]atch Receive";
const char *const SL2 = "[Q]uit, [S]creen, [D]isp.buf, [V]iew.buf, [R]ecv, [X]mit, TI-8[5/2], [H]elp";


struct drawcase {
  const char *what;
  uint8_t id;
  unsigned len;     // the length field
  size_t start;     // where the bitmap must begin in the record
  int rows;
  size_t perrow;
};

TEST(DispScr, ModelsLengthsAndOffsetsTable) {
  const drawcase rows[] = {
      {"a TI-85 screen of 0x400", 0x85, 0x400, 4, 64, 16},
      {"a TI-82 screen of 0x300", 0x82, 0x300, 4, 64, 12},
      {"a TI-85 picture of 0x3F2: a size word, then 63 rows", 0x85, 0x3F2, 6, 63, 16},
      {"a TI-82 record of 0x400: 85 rows of 12 bytes", 0x82, 0x400, 4, 85, 12},
      {"the PC's TI-85 id draws 16 bytes a row", 0x05, 0x300, 4, 48, 16},
      {"the PC's TI-82 id draws 12", 0x02, 0x400, 4, 85, 12},
      {"0x401 has a size word", 0x85, 0x401, 6, 64, 16},
      {"0x500 has a size word", 0x85, 0x500, 6, 80, 16},
      {"a short record at offset 6, a remainder of 0", 0x85, 0x20, 6, 2, 16},
      {"a remainder of 1", 0x85, 0x21, 6, 2, 16},
      {"a TI-82 remainder of 11", 0x82, 0x23, 6, 2, 12},
  };
  for (const drawcase &r : rows) {
    SCOPED_TRACE(r.what);
    tilink L;
    uint8_t *h = L.h;
    // The record at 100, its bytes counting up, and the bytes after it distinct.
    L.hl = 100;
    recs::put(L, r.id, C_DATA, recs::pattern(r.len, 3));
    for (int i = 0; i < 8; i++) h[L.hl + i] = static_cast<uint8_t>(0xF0 | i);
    int pauses = r.rows / WORKROWS;
    drawing d = draw(L, 100, std::string(static_cast<size_t>(pauses), ' '), r.rows);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.pauses, static_cast<size_t>(pauses));
    for (const std::string &hint : d.hints) EXPECT_EQ(hint, HINT);
    // The hint is gone again: the status area holds its own texts.
    EXPECT_EQ(d.status24, SL1);
    EXPECT_EQ(d.status25, SL2);
    ASSERT_EQ(d.rows.size(), static_cast<size_t>(r.rows));
    for (int k = 0; k < r.rows; k++) {
      size_t from = 100 + r.start + static_cast<size_t>(k) * r.perrow;
      std::string want = cells(bytes(h + from, h + from + r.perrow));
      ASSERT_EQ(d.rows[k].substr(0, want.size()), want) << "row " << k;
      ASSERT_EQ(trim(d.rows[k]).size() <= want.size(), true) << "row " << k;
    }
    EXPECT_EQ(d.cx, 1);
  }
}

TEST(DispScr, BlockCharactersOfAByte) {
  struct row { uint8_t b; const char *cells; };
  const row rows[] = {
      {0xA5, "\xDD\xDD\xDE\xDE"}, {0xF0, "\xDB\xDB  "}, {0x00, "    "}, {0xFF, "\xDB\xDB\xDB\xDB"},
      {0x1B, " \xDE\xDD\xDB"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.b));
    tilink L;
    bytes d(0x400, 0);
    d[0] = r.b;
    recs::put(L, 0x85, C_DATA, d);
    drawing dr = draw(L, 0, "  ", 64);
    EXPECT_EQ(dr.rows[0].substr(0, 4), r.cells);
    EXPECT_EQ(dr.rows[0].substr(4, 4), "    "); // the next byte, 0
  }
}

TEST(DispScr, RecordsShorterThanARowDrawNothing) {
  struct row { const char *what; std::function<void(tilink &)> fill; };
  const row rows[] = {
      {"an acknowledge", [](tilink &L) { recs::ack(L, 0x85); }},
      {"an end of transmission", [](tilink &L) { recs::eot(L, 0x82); }},
      {"a variable header", [](tilink &L) { recs::var(L, 0x85, 10, 0, "A"); }},
      {"a data packet of 15 bytes", [](tilink &L) { recs::data(L, 0x85, recs::pattern(15)); }},
      // Some calculators give their acknowledges a length: they still hold no data.
      {"an acknowledge with a length field of 0x400", [](tilink &L) { recs::ack(L, 0x85, 0x400); }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    tilink L;
    r.fill(L);
    memset(L.h + L.hl, 0xFF, 2000);
    drawing d = draw(L, 0, "", 0);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.pauses, 0u);
    EXPECT_EQ(d.cy, 2); // only the first "\r\n"
    EXPECT_EQ(d.cx, 1);
    for (int y = 1; y <= 23; y++) EXPECT_EQ(trim(rowtext(y)), "") << y;
  }
}

// Escape or Ctrl-C at the first pause leaves the first page, all of it in view: its first row
// on the work area's first row, its 22nd on the last, the cursor at that row's end.
TEST(DispScr, EscapeOrCtrlCAtTheFirstPauseLeavesTwentyTwoRows) {
  for (const char *key : {"\x1b", "\x03"})
    for (uint8_t id : {0x85, 0x82}) {
      SCOPED_TRACE(std::string(key == std::string("\x1b") ? "Esc " : "Ctrl-C ") + std::to_string(id));
      tilink L;
      const uint8_t *h = L.h;
      recs::put(L, id, C_DATA, recs::pattern(id == 0x85 ? 0x400 : 0x300, 1));
      drawing d = draw(L, 0, std::string(key) + "more", 64);
      EXPECT_EQ(d.result, 1);
      EXPECT_EQ(d.pauses, 1u);
      EXPECT_EQ(d.cy, WORKROWS);
      EXPECT_EQ(d.cx, (id == 0x85 ? 64 : 48) + 1);
      size_t per = id == 0x85 ? 16 : 12;
      EXPECT_EQ(trim(rowtext(23)), trim(cells(bytes(h + 4 + 21 * per, h + 4 + 22 * per))));
      EXPECT_EQ(trim(rowtext(2)), trim(cells(bytes(h + 4, h + 4 + per))));
      EXPECT_EQ(d.status25, SL2);
      EXPECT_EQ(at(1, 2).attr, 0x1F); // the picture keeps the work area's colours
    }
}

// No row of the picture is ever out of view unseen: every row stood in the work area at
// some pause or at the end, and the rows at a pause are those drawn since the last one.
TEST(DispScr, EveryRowIsSeenAtAPauseOrTheEnd) {
  tilink L;
  const uint8_t *h = L.h;
  recs::put(L, 0x82, C_DATA, recs::pattern(0x400, 7)); // 85 rows of 12 bytes
  drawing d = draw(L, 0, "   ", 85);
  EXPECT_EQ(d.pauses, 3u);
  ASSERT_EQ(d.rows.size(), 85u);
  for (int r = 0; r < 85; r++) {
    std::string want = cells(bytes(h + 4 + r * 12, h + 4 + (r + 1) * 12));
    ASSERT_EQ(d.rows[r].substr(0, want.size()), want) << r;
  }
}

TEST(DispScr, BytesBeyondTheBufferDrawAsBlank) {
  tilink L;
  uint8_t *h = L.h;
  // A record whose head lies in the last 20 bytes of h: a 0x400 screen would reach far past.
  uint16_t at = HSIZE - 20;
  h[at] = 0x85, h[at + 1] = C_DATA, h[at + 2] = 0x00, h[at + 3] = 0x04;
  for (size_t i = at + 4; i < HSIZE; i++) h[i] = 0xFF;
  L.hl = HSIZE;
  drawing d = draw(L, at, "  ", 64);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.rows[0], std::string(64, '\xDB') + std::string(16, ' '));
  for (int r = 1; r < 64; r++) ASSERT_EQ(trim(d.rows[r]), "") << r;
}

// ---- the D command ------------------------------------------------------------------------

TEST(DCommand, DrawsEveryRecordAndStopsAtEscape) {
  tilink L;
  options o;
  cmdenv e{L, o};
  headless hd;
  recs::ack(L, 0x85);
  recs::data(L, 0x85, bytes(0x400, 0xFF));   // drawn whole: two pauses
  recs::ack(L, 0x85, 0x400);                 // a quirky acknowledge: four bytes, nothing drawn
  recs::data(L, 0x85, bytes(0x400, 0xA5));   // Escape at its first pause
  recs::data(L, 0x85, bytes(0x400, 0x0F));   // never reached
  workarea();
  snapkeys k;
  k.keys = "ab\x1b" "cdef";
  setkeys(&k);
  cmd_disp(e);
  EXPECT_EQ(k.pos, 3u);
  EXPECT_EQ(trim(rowtext(23)), trim(cells(bytes(16, 0xA5))));
  EXPECT_EQ(wherey(), WORKROWS);
  EXPECT_EQ(wherex(), 65);
  EXPECT_EQ(trimmed(25), SL2);
  setkeys(&hd.keys);
}

TEST(DCommand, AnEmptyBufferDrawsNothing) {
  tilink L;
  options o;
  cmdenv e{L, o};
  headless hd("x");
  cmd_disp(e);
  for (int y = 1; y <= SCRH; y++) EXPECT_EQ(trim(rowtext(y)), "") << y;
  EXPECT_EQ(wherey(), 1);
  EXPECT_FALSE(hd.keys.done());
}

// ---- the S command ------------------------------------------------------------------------

TEST(SCommand, DrawsTheCalculatorsScreenAndSavesAScreenDump) {
  struct row { const char *arg, *model; size_t bytes, perrow; uint16_t preset; };
  for (const row &r : {row{"--sim", "5", 1024, 16, 0x402}, row{"--sim=82", "2", 768, 12, 0x302}}) {
    SCOPED_TRACE(r.arg);
    recs::scratchdir dir;
    // The model first (the request goes out with the model chosen), two pauses, the file name.
    session s(std::string(r.model) + "s  scr.dmp\r", {r.arg});
    vcalc *c = s.calc();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(rowof("Done!"), 0);
    bytes f = recs::readall("scr.dmp");
    ASSERT_EQ(f.size(), 55 + 2 + r.bytes);
    EXPECT_EQ(std::string(f.begin() + 11, f.begin() + 53), "Screen dump                              .");
    EXPECT_EQ(recs::word(f, 53), r.preset);
    EXPECT_EQ(recs::word(f, 55), r.bytes);
    EXPECT_EQ(bytes(f.begin() + 57, f.end()), c->screen);
    // The last rows of the drawing stand above the prompt ("\n" before it leaves a row).
    int y = rowof("Save to file?");
    ASSERT_GT(y, 4);
    EXPECT_EQ(trim(rowtext(y - 1)), "");
    for (int k = 1; k <= 3; k++) {
      size_t from = r.bytes - static_cast<size_t>(k) * r.perrow;
      EXPECT_EQ(trim(rowtext(y - 1 - k)), trim(cells(bytes(c->screen.begin() + static_cast<long>(from),
                                                          c->screen.begin() + static_cast<long>(from + r.perrow)))))
          << k;
    }
    // Something is drawn in block characters.
    size_t blocks = 0;
    for (int yy = 1; yy < y; yy++)
      for (unsigned char ch : rowtext(yy)) blocks += ch == 0xDB || ch == 0xDD || ch == 0xDE;
    EXPECT_GT(blocks, 50u);
  }
}

TEST(SCommand, EscapeStopsTheDrawingAndTheSaveIsStillOffered) {
  recs::scratchdir dir;
  session s("s\x1b\r2", {"--sim"});
  // The prompt follows the cursor, left at the end of the 22nd row.
  int y = rowof("Save to file?");
  EXPECT_GT(y, 0);
  EXPECT_EQ(rowof("Done!"), 0);
  EXPECT_NE(rowof(" Protocol set to TI-82."), 0);
  EXPECT_TRUE(dir.names().empty());
}

// A calculator that answers the screen request with an acknowledge and a data packet of
// its own making: of any length, from any machine id, with a checksum off by sumoff; a
// packet asked for again (C_ERR) comes again, the same.
struct screener : linkpeer {
  uint8_t id = M_TI85;
  bytes d;
  int sumoff = 0;
  int badcopies = 1 << 30; // copies sent with the checksum off; then it is right
  bytes heard;
  int badsent = 0; // copies sent with the checksum off
  int asked = 0;   // copies asked for again (C_ERR)
  void packet() {
    bool bad = badcopies-- > 0 && sumoff != 0;
    badsent += bad;
    unsigned sum = static_cast<unsigned>(bad ? sumoff : 0);
    for (uint8_t b : d) sum += b;
    bytes p = {id, C_DATA, static_cast<uint8_t>(d.size()), static_cast<uint8_t>(d.size() >> 8)};
    p.insert(p.end(), d.begin(), d.end());
    p.push_back(static_cast<uint8_t>(sum)), p.push_back(static_cast<uint8_t>(sum >> 8));
    link.send(p);
  }

protected:
  void onbyte(uint8_t b) override {
    heard.push_back(b);
    if (heard.size() % 4) return;
    uint8_t cmd = heard[heard.size() - 3];
    if (cmd == C_SCR) {
      uint8_t a[4] = {id, C_ACK, 0, 0};
      link.send(a, 4);
      packet();
    } else if (cmd == C_ERR) {
      asked++;
      packet();
    }
  }
};

struct SScreen : ::testing::Test {
  headless hd;
  recs::scratchdir dir;
  options o;
  std::unique_ptr<guardedline> line;
  std::unique_ptr<screenlink> L; // on line
  screener *calc = nullptr;
  void plug(uint8_t id, size_t n, int sumoff = 0) {
    conreset();
    keyreset();
    L.reset();
    auto p = std::make_unique<screener>();
    calc = p.get();
    calc->id = id;
    calc->d = bytes(n, 0xA5);
    calc->sumoff = sumoff;
    line = std::make_unique<guardedline>(std::move(p), 5000000);
    L = std::make_unique<screenlink>(*line);
    L->release();
    L->ctype = id & 0x0F;
  }
  void screencommand() {
    cmdenv e{*L, o};
    cmd_screen(e);
  }
};

// A screen is 128x64 pixels from a TI-85 (1,024 bytes) or 96x64 from a TI-82 (768 bytes):
// any other length is refused before anything is drawn or offered for saving.
TEST_F(SScreen, AScreenOfAnyOtherLengthIsRefused) {
  struct row { uint8_t id; size_t n; const char *why; };
  for (const row &r : {row{M_TI85, 0x8000, "32768 bytes came, where a TI-85 screen is 1024"},
                       row{M_TI85, 1023, "1023 bytes came, where a TI-85 screen is 1024"},
                       row{M_TI85, 768, "768 bytes came, where a TI-85 screen is 1024"},
                       row{M_TI82, 1024, "1024 bytes came, where a TI-82 screen is 768"},
                       row{M_TI85, 0x3F2, "1010 bytes came, where a TI-85 screen is 1024"}}) {
    SCOPED_TRACE(r.n);
    plug(r.id, r.n);
    hd.keys.script = "big.png\r";
    hd.keys.pos = 0;
    screencommand();
    EXPECT_TRUE(shows(std::string(" Not a screen: ") + r.why + ". Nothing drawn, nothing saved. ")) << screentext();
    EXPECT_EQ(rowof("Save to file?"), 0);
    EXPECT_TRUE(dir.names().empty());
    std::string why;
    EXPECT_FALSE(isscreen(L->records(), 0, why) || isscreen(L->records(), 4, why));
  }
  for (const row &r : {row{M_TI85, 1024, ""}, row{M_TI82, 768, ""}}) {
    SCOPED_TRACE(r.n);
    plug(r.id, r.n);
    std::string name = "ok" + std::to_string(r.n) + ".dmp";
    hd.keys.script = "  " + name + "\r";
    hd.keys.pos = 0;
    screencommand();
    EXPECT_FALSE(shows("Not a screen")) << screentext();
    EXPECT_NE(rowof("Done!"), 0) << screentext();
    EXPECT_EQ(recs::readall(name).size(), 57 + r.n);
  }
}

// What comes from another model than the one asked in is named, and the protocol is now that
// model's, so that S again asks in it; a screen that came whole from it is drawn and saved as
// any other, and what the model asked in sends wrong says nothing of models.
TEST_F(SScreen, AnswerFromTheOtherModelNamesIt) {
  struct row { const char *what; uint8_t id; size_t n; uint8_t asked; const char *said; };
  const row rows[] = {
      {"a TI-82 asked as a TI-85", M_TI82, 1024, TI85.pcid,
       " The calculator is a TI-82: now on its protocol (key 2), press S again. "},
      {"a TI-85 asked as a TI-82", M_TI85, 768, TI82.pcid,
       " The calculator is a TI-85: now on its protocol (key 5), press S again. "},
      {"the TI-85 asked", M_TI85, 768, TI85.pcid, nullptr},
      {"the TI-82 asked", M_TI82, 1024, TI82.pcid, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    plug(r.id, r.n);
    L->ctype = r.asked;
    hd.keys.script = "x.dmp\r";
    hd.keys.pos = 0;
    screencommand();
    int refused = rowof(" Not a screen: "), told = rowof(" The calculator is a ");
    ASSERT_GT(refused, 0) << screentext();
    if (r.said) {
      EXPECT_GT(told, refused) << screentext();
      EXPECT_TRUE(shows(r.said)) << screentext();
    } else {
      EXPECT_EQ(told, 0) << screentext();
    }
    EXPECT_EQ(L->ctype, r.id & 0x0F);
    EXPECT_EQ(rowof("Save to file?"), 0);
    EXPECT_TRUE(dir.names().empty());
  }
  plug(M_TI82, 768);
  L->ctype = TI85.pcid;
  hd.keys.script = "  ok.dmp\r";
  hd.keys.pos = 0;
  screencommand();
  EXPECT_FALSE(shows("The calculator is a")) << screentext();
  EXPECT_NE(rowof("Done!"), 0) << screentext();
  EXPECT_EQ(recs::readall("ok.dmp").size(), 57u + 768u);
}

// A screen bad every time it comes is drawn, and S says so before it offers the save (the
// user may still save it); one bad only once comes again, and nothing needs saying.
TEST_F(SScreen, SSaysBeforeSavingThatTheScreenFailedItsChecksum) {
  for (int badcopies : {1, 4}) {
    SCOPED_TRACE(badcopies);
    plug(M_TI85, 1024, 1);
    calc->badcopies = badcopies;
    std::string name = "s" + std::to_string(badcopies) + ".dmp";
    hd.keys.script = "  " + name + "\r";
    hd.keys.pos = 0;
    screencommand();
    bool kept = badcopies > 3;
    // What the receive met, as the calculator saw it: each copy with a failed checksum was
    // asked for again or kept as it came.
    EXPECT_EQ(calc->badsent - calc->asked, kept ? 1 : 0);
    EXPECT_EQ(calc->asked, kept ? 3 : 1);
    int told = rowof(" 1 packet failed the checksum"), prompt = rowof("Save to file?");
    ASSERT_GT(prompt, 0) << screentext();
    if (kept) {
      EXPECT_GT(told, 0) << screentext();
      EXPECT_LT(told, prompt);
    } else {
      EXPECT_EQ(told, 0) << screentext();
    }
    EXPECT_NE(rowof("Done!"), 0);
    bytes f = recs::readall(name);
    EXPECT_EQ(bytes(f.begin() + 57, f.end()), calc->d);
  }
}

} // namespace
