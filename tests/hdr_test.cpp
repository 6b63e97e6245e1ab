// The one-line record listing: both name layouts, the type names, signed lengths, records
// that are not variable headers, and records at the very end of the buffer.
#include <gtest/gtest.h>

#include <functional>

#include "commands/commands.h"
#include "data/data.h"
#include "console/console.h"
#include "console/headless.h"
#include "link/link.h"
#include "records.h"
#include "testutil.h"

namespace {

using recs::bytes;

// One record and the single line it must be listed as. The line is checked on the screen and in
// the parts that describe returns, so the two cannot drift apart.
struct hdrcase {
  const char *what;
  std::function<size_t(tilink &)> fill; // fills L.h, returns the record's offset
  std::string line;             // the listing line, from column 1
  int type;                     // what dump_hdr returns
};

// Lays down raw bytes for records the helpers would not build. The fill level is left alone, so
// the listing has to work from the offset by itself.
size_t at0(tilink &L, const bytes &b) {
  memcpy(L.h, b.data(), b.size());
  return 0;
}

TEST(HeaderListing, LinesTable) {
  // Lengths are shown as signed 16-bit numbers: 8000 gives -32768 and 8001 gives -32767. A TI-85
  // name has a length byte in front and is cut at 9 characters, a TI-82 name follows the type
  // directly and runs to a zero or 8 characters. Id 15 is read in the TI-82 layout, so what would
  // be a TI-85 length byte, 1, becomes the first character of the name.
  const hdrcase cases[] = {
      {"TI-85 program", [](tilink &L) { return recs::var(L, 0x85, 0x1234, 0x12, "PRGM"); },
       " TI-85 header: type 12 (Program), len 4660, name PRGM.", 0x12},
      {"TI-85 name of 12 shows 9",
       [](tilink &L) { return recs::var(L, 0x85, 10, 0x00, "ABCDEFGHIJKL"); },
       " TI-85 header: type 00 (Real), len 10, name ABCDEFGHI.", 0x00},
      {"TI-85 name of 9 whole", [](tilink &L) { return recs::var(L, 0x85, 10, 0x00, "ABCDEFGHI"); },
       " TI-85 header: type 00 (Real), len 10, name ABCDEFGHI.", 0x00},
      {"TI-85 empty name", [](tilink &L) { return recs::var(L, 0x85, 3, 0x0C, ""); },
       " TI-85 header: type 0c (String), len 3, name .", 0x0C},
      {"TI-85 name cut at a zero byte", [](tilink &L) { return at0(L, {0x85, 0x06, 9, 0, 1, 0, 0x04, 5, 'A', 'B', 0, 'C', 'D'}); },
       " TI-85 header: type 04 (List), len 1, name AB.", 0x04},
      {"PC's TI-85 id", [](tilink &L) { return recs::var(L, 0x05, 2, 0x1D, "X"); },
       " TI-85 header: type 1d (Memory dump), len 2, name X.", 0x1D},
      {"TI-85 type 0x20 uses the second half", [](tilink &L) { return recs::var(L, 0x85, 2, 0x20, "Q"); },
       " TI-85 header: type 20 (Real), len 2, name Q.", 0x20},
      {"TI-85 type 0x31", [](tilink &L) { return recs::var(L, 0x85, 2, 0x31, "Q"); },
       " TI-85 header: type 31 (DATA-part), len 2, name Q.", 0x31},
      {"TI-85 type beyond the table", [](tilink &L) { return recs::var(L, 0x85, 2, 0x32, "Q"); },
       " TI-85 header: type 32 (?\?\?), len 2, name Q.", 0x32},
      {"TI-85 type 0xFF", [](tilink &L) { return recs::var(L, 0x85, 2, 0xFF, "Q"); },
       " TI-85 header: type ff (?\?\?), len 2, name Q.", 0xFF},
      {"TI-82 short name", [](tilink &L) { return recs::var(L, 0x82, 7, 0x01, "L1"); },
       " TI-82 header: type 01 (List), len 7, name L1.", 0x01},
      {"TI-82 name of 8 whole, no terminator",
       [](tilink &L) { return at0(L, {0x82, 0x06, 11, 0, 9, 0, 0x05, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'Z', 'Z'}); },
       " TI-82 header: type 05 (Program), len 9, name ABCDEFGH.", 0x05},
      {"TI-82 backup", [](tilink &L) { return recs::backup(L, 0x82, 100, 0, 6, 0x9D00); },
       " TI-82 header: type 0f (Memory dump), len 100, name .", 0x0F},
      {"TI-82 type 0x11", [](tilink &L) { return recs::var(L, 0x82, 1, 0x11, "A"); },
       " TI-82 header: type 11 (DATA-part), len 1, name A.", 0x11},
      {"TI-82 type beyond the table", [](tilink &L) { return recs::var(L, 0x82, 1, 0x12, "A"); },
       " TI-82 header: type 12 (?\?\?), len 1, name A.", 0x12},
      {"PC's TI-82 id", [](tilink &L) { return recs::var(L, 0x02, 1, 0x0B, "Window"); },
       " TI-82 header: type 0b (Window), len 1, name Window.", 0x0B},
      {"size 0x8000 negative", [](tilink &L) { return recs::var(L, 0x85, 0x8000, 0x06, "M"); },
       " TI-85 header: type 06 (Matrix), len -32768, name M.", 0x06},
      {"size 0xFFFF", [](tilink &L) { return recs::var(L, 0x82, 0xFFFF, 0x02, "M"); },
       " TI-82 header: type 02 (Matrix), len -1, name M.", 0x02},
      {"acknowledge: type byte from what follows",
       [](tilink &L) {
         // The type is taken from byte 6 whatever the command is. An acknowledge is 4 bytes long,
         // so byte 6 is the third byte of the next record, the low half of its length, 7.
         recs::ack(L, 0x85);
         recs::data(L, 0x85, bytes(7)); // its length field lands at record byte 6
         return size_t{0};
       },
       " TI-85 header: type 07 (DATA-part), len 0, name --.", 0x07},
      {"end of transmission", [](tilink &L) { return recs::eot(L, 0x82); }, " TI-82 header: type 00 (DATA-part), len 0, name --.", 0},
      {"data packet shows its record length", [](tilink &L) { return recs::data(L, 0x85, bytes(0x8001, 0x11)); },
       " TI-85 header: type 11 (DATA-part), len -32767, name --.", 0x11},
      {"empty buffer", [](tilink &) { return size_t{0}; }, " TI-82 header: type 00 (DATA-part), len 0, name --.", 0},
      {"machine id 0x15 is not a TI-85", [](tilink &L) { return at0(L, {0x15, 0x06, 4, 0, 1, 0, 0, 1, 'A'}); },
       " TI-82 header: type 00 (Real), len 1, name \x01" "A.", 0},
  };
  for (auto &c : cases) {
    tilink L;
    // Made anew for each case, so the line lands on known rows of an empty screen.
    headless hd;
    size_t off = c.fill(L);
    uint8_t t = dump_hdr(L.records(), off);
    EXPECT_EQ(t, c.type) << c.what;
    // The line as the receive trace has it: the same text, in its three parts.
    hdrline l = describe(L.records(), off);
    EXPECT_EQ(l.type, c.type) << c.what;
    // The line breaks before and after the text explain the rows checked next: row 1 stays blank,
    // the text is on row 2, and the cursor waits at the start of row 3.
    EXPECT_EQ(l.before + l.name + l.after, "\r\n" + c.line + "\r\n") << c.what;
    EXPECT_EQ(trimmed(1), "") << c.what;
    EXPECT_EQ(trimmed(2), c.line) << c.what;
    EXPECT_EQ(wherex(), 1) << c.what;
    EXPECT_EQ(wherey(), 3) << c.what;
  }
}

// A name's control bytes are drawn as their glyphs: no bell, no cursor moved back or down,
// nothing of the line overwritten.
TEST(HeaderListing, ControlBytesInNamesShownAsGlyphs) {
  struct namecase {
    const char *what;
    bytes rec;
    std::string line;
  };
  // The names hold bytes that a terminal would act on: bell, backspace, tab, line feed, form feed,
  // carriage return and Escape. Each must take up one cell and keep its code there.
  const namecase cases[] = {
      {"TI-85 name of BEL BS LF CR", {0x85, 0x06, 12, 0, 1, 0, 0x12, 6, 'O', 'K', 7, 8, 10, 13},
       " TI-85 header: type 12 (Program), len 1, name OK\x07\x08\x0a\x0d."},
      {"TI-85 name of CRs and BSs", {0x85, 0x06, 12, 0, 1, 0, 0x12, 4, 13, 'O', 'K', 8},
       " TI-85 header: type 12 (Program), len 1, name \x0dOK\x08."},
      {"TI-82 name of Esc and 0xFF", {0x82, 0x06, 11, 0, 1, 0, 0x05, 27, '[', '2', 'J', 0xFF, 0x7F, 9, 12},
       " TI-82 header: type 05 (Program), len 1, name \x1b[2J\xff\x7f\x09\x0c."},
  };
  for (const auto &c : cases) {
    tilink L;
    headless hd;
    memcpy(L.h, c.rec.data(), c.rec.size());
    dump_hdr(L.records(), 0);
    // The name's bytes, controls and all, are the name part alone, for the glyphs to show.
    std::string name = c.line.substr(c.line.find("name ") + 5);
    name.pop_back();
    EXPECT_EQ(describe(L.records(), 0).name, name) << c.what;
    // A bell that was acted on leaves no mark in the rows, so it has to be counted separately.
    EXPECT_EQ(hd.screen.bells, 0) << c.what;
    EXPECT_EQ(trimmed(1), "") << c.what;
    EXPECT_EQ(trimmed(2), c.line) << c.what;
    // A line feed that was obeyed would have carried the rest of the name down to this row.
    EXPECT_EQ(trimmed(3), "") << c.what;
    EXPECT_EQ(wherex(), 1) << c.what;
    EXPECT_EQ(wherey(), 3) << c.what;
  }
}

// Records whose bytes would lie past the buffer's capacity read those bytes as 0.
TEST(HeaderListing, EndOfBufferTable) {
  struct endcase {
    const char *what;
    size_t off;
    // Together with off this has to reach exactly to HSIZE, as 10 bytes do from HSIZE - 10; a
    // longer list would make the copy below write past the array.
    bytes inside; // the record's bytes that lie inside h, up to its end
    std::string line;
    int type;
  };
  // The zeros read beyond the end decide each line. A name said to have 9 characters stops after
  // AB, a header cut after 4 bytes gets length 0 and type 00, and a lone machine id gets command
  // 0, which is no variable header, so its name is shown as two dashes.
  const endcase cases[] = {
      {"TI-85 name runs out", HSIZE - 10, {0x85, 0x06, 12, 0, 3, 0, 0x12, 9, 'A', 'B'},
       " TI-85 header: type 12 (Program), len 3, name AB.", 0x12},
      {"TI-85 header cut before its size", HSIZE - 4, {0x85, 0x06, 12, 0},
       " TI-85 header: type 00 (Real), len 0, name .", 0},
      {"TI-82 name runs out", HSIZE - 9, {0x82, 0x06, 11, 0, 1, 0, 0x00, 'X', 'Y'},
       " TI-82 header: type 00 (Real), len 1, name XY.", 0},
      {"last byte only", HSIZE - 1, {0x85}, " TI-85 header: type 00 (DATA-part), len 0, name --.", 0},
  };
  for (auto &c : cases) {
    tilink L;
    headless hd;
    memcpy(L.h + c.off, c.inside.data(), c.inside.size());
    // A type byte that lies beyond the end is returned as 0, just as it is listed.
    EXPECT_EQ(dump_hdr(L.records(), c.off), c.type) << c.what;
    EXPECT_EQ(trimmed(2), c.line) << c.what;
  }
}

} // namespace
