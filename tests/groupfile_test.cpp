// The group file writer in its three save modes, walked over buffers as transfers leave
// them, and the V command that lists the buffer and saves single variables.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "commands/commands.h"
#include "data/data.h"
#include "console/console.h"
#include "console/headless.h"
#include "records.h"
#include "testutil.h"
#include "tidef.h"

namespace {

using recs::bytes;

// Checks the group file writer and the V command by comparing the files they leave with bytes
// rebuilt here from the same records. A test resets the globals, then lays records into the buffer
// h, with hl as its fill level; the recs builders return each record's offset. savefile walks h
// from a chosen start and writes to the global file, while groupfile joins the chunks the test
// names into the expected file. The V tests instead feed cmd_view scripted keys and then look at
// the screen, the scratch directory and hl. Since h, hl, ctype and file are shared, the reset has
// to come first.
const char comment[] = "Comment 42 chars                         .";
const char screencomment[] = "Screen dump                              .";

// Eleven bytes plus the 42 of the text make 53, so the data length sits at offset 53 whatever the
// model. The zero is appended as a char, because a "\0" literal would count as an empty string and
// add nothing.
bytes head(uint8_t model, const char *text) {
  std::string s = std::string("**TI8") + char('0' + model) + "**\x1A" + char(model == 5 ? 0x0C : 0x0A) + '\0' + text;
  return bytes(s.begin(), s.end());
}

// The chunk of the record at off: its length field and data as they stand in h.
bytes chunk(uint16_t off) {
  // The length is stored low byte first. A record in h is id, command, two length bytes and the
  // data, with no checksum behind it: a TI-85 header for the name A takes 4 + 5 = 9 bytes, so the
  // next record starts at offset 9.
  size_t len = h[off + 2] | h[off + 3] << 8;
  // Id and command are left out and the length field is kept, so a chunk is len + 2 bytes: 7 for
  // the 9-byte header record of a variable named A.
  return bytes(h + off + 2, h + off + 4 + len);
}

// What a group file holding these chunks must be, byte for byte.
bytes groupfile(uint8_t model, const std::vector<uint16_t> &chunks) {
  // The chunks are read from h at the time of the call, so this has to run before anything resets
  // or refills the buffer.
  bytes f = head(model, comment), data;
  for (uint16_t off : chunks) {
    bytes c = chunk(off);
    data.insert(data.end(), c.begin(), c.end());
  }
  // The sum takes in the chunks with their own length fields, but neither the head nor the total
  // length written before them. It is kept to 16 bits, as the file has two bytes for it.
  uint16_t sum = 0;
  for (uint8_t b : data) sum = static_cast<uint16_t>(sum + b);
  f.push_back(static_cast<uint8_t>(data.size()));
  f.push_back(static_cast<uint8_t>(data.size() >> 8));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(static_cast<uint8_t>(sum));
  f.push_back(static_cast<uint8_t>(sum >> 8));
  return f;
}

// Saves from the record at start into a new file and returns the file's bytes.
bytes save(int mode, uint16_t start) {
  // The directory has to exist before the file is opened under its relative name, and d lives
  // until the returned bytes have been read.
  recs::scratchdir d;
  file = fopen("out.8xg", "wb");
  EXPECT_NE(file, nullptr);
  savefile(mode, h + start);
  // Closing comes before reading back, since bytes still held in the stream's buffer would be
  // missing from the file.
  EXPECT_TRUE(closefile());
  return recs::readall("out.8xg");
}

// What a fill function reports back once the records are in h. In SAVE_VAR mode start picks the
// variable to save; chunks is the expected outcome and is never shown to the writer.
struct walk {
  uint16_t start;
  std::vector<uint16_t> chunks; // records whose chunks the file holds, in order
};

// The records are given as a function and not as ready data, because they must be built after the
// reset at the top of each pass through the loop.
struct walkcase {
  const char *what;
  uint8_t model; // ctype during the save
  int mode;
  std::function<walk()> fill;
  // A message given here needs to appear somewhere on the screen, while an empty one demands a
  // screen with nothing on it at all.
  std::string message; // what savefile prints, "" for nothing
};

TEST(GroupFile, WalksTable) {
  const walkcase cases[] = {
      {"two TI-85 variables", 5, SAVE_ALL,
       [] {
         // Acknowledges stand between the records as a real exchange leaves them; their offsets
         // are not kept, since no chunk of theirs belongs in the file.
         uint16_t a = recs::var(0x85, 10, 0x00, "A");
         recs::ack(0x85);
         uint16_t b = recs::data(0x85, recs::pattern(10));
         recs::ack(0x85);
         uint16_t c = recs::var(0x85, 20, 0x12, "PROGRAM1");
         recs::ack(0x85);
         uint16_t e = recs::data(0x85, recs::pattern(20, 7));
         recs::ack(0x85);
         recs::eot(0x85);
         recs::ack(0x85);
         return walk{0, {a, b, c, e}};
       },
       ""},
      {"two TI-82 variables", 2, SAVE_ALL,
       [] {
         uint16_t a = recs::var(0x82, 3, 0x01, "L1");
         recs::ack(0x82);
         uint16_t b = recs::data(0x82, {1, 2, 3});
         uint16_t c = recs::var(0x82, 2, 0x05, "ABCDEFGH");
         uint16_t e = recs::data(0x82, {9, 8});
         recs::eot(0x82);
         return walk{0, {a, b, c, e}};
       },
       ""},
      {"start at the end of transmission", 5, SAVE_ALL,
       [] {
         // The end record comes first, so the variable behind it must stay out of the file and the
         // data section is empty.
         recs::eot(0x85);
         recs::variable(0x85, 0, "A", {1});
         return walk{0, {}};
       },
       ""},
      {"start at the other model's record", 5, SAVE_ALL,
       [] {
         recs::variable(0x82, 0, "A", {1});
         recs::eot(0x82);
         return walk{0, {}};
       },
       "Dataerror 82 at 0000"},
      {"the other model's PC id", 5, SAVE_ALL,
       [] {
         // The id is printed in a field two wide, which is why the expected text has two spaces
         // before the 2.
         recs::variable(0x02, 0, "A", {1});
         return walk{0, {}};
       },
       "Dataerror  2 at 0000"},
      {"the other model's record in the middle", 5, SAVE_ALL,
       [] {
         // The header takes 9 bytes and the data record 4 + 0xB1 = 0xB5, so the foreign record
         // starts at 0xBE, the offset in the message. What was written before it stays in the
         // file.
         uint16_t a = recs::var(0x85, 0xB1, 0x0C, "S");
         uint16_t b = recs::data(0x85, bytes(0xB1, 0x20));
         recs::variable(0x82, 0, "B", {1});
         return walk{0, {a, b}};
       },
       "Dataerror 82 at 00BE"},
      {"TI-85 and PC ids both count", 5, SAVE_ALL,
       [] {
         // A variable may mix ids: 0x05 from the PC and 0x85 from the calculator belong to the
         // same model, and the walk must accept either one in any place.
         uint16_t a = recs::var(0x05, 2, 0x00, "A");
         uint16_t b = recs::data(0x85, {5, 6});
         uint16_t c = recs::var(0x85, 1, 0x00, "B");
         uint16_t e = recs::data(0x05, {7});
         recs::eot(0x05);
         return walk{0, {a, b, c, e}};
       },
       ""},
      {"clear to send and other commands are skipped", 5, SAVE_ALL,
       [] {
         uint16_t a = recs::var(0x85, 2, 0x00, "A");
         recs::cts(0x85);
         recs::put(0x85, C_SCR);
         // This unknown command carries three data bytes, so skipping it means stepping 4 + 3
         // bytes. A walk that stepped over the four alone would take the 1, 2, 3 for the start of
         // a record.
         recs::put(0x85, 0x36, {1, 2, 3});
         uint16_t b = recs::data(0x85, {5, 6});
         recs::eot(0x85);
         return walk{0, {a, b}};
       },
       ""},
      {"acknowledges with a nonzero length field", 5, SAVE_ALL,
       [] {
         uint16_t a = recs::var(0x85, 2, 0x00, "A");
         // The length field says 0x0B but no data follows. An acknowledge therefore counts as four
         // bytes whatever its length says; stepping 11 further would pass over the data record
         // behind it.
         recs::ack(0x85, 0x0B);
         uint16_t b = recs::data(0x85, {5, 6});
         recs::ack(0x85, 0x0B);
         recs::eot(0x85);
         return walk{0, {a, b}};
       },
       ""},
      {"single variable: acknowledges skipped, first data only", 5, SAVE_VAR,
       [] {
         // A variable before the start and another after the data show that the save neither
         // begins at the buffer's start nor runs on. The second data packet is left out as well,
         // since an ordinary variable has one.
         recs::variable(0x85, 0, "A", {1});
         uint16_t a = recs::var(0x85, 4, 0x12, "P");
         recs::ack(0x85);
         recs::ack(0x85);
         uint16_t b = recs::data(0x85, {1, 2, 3, 4});
         recs::data(0x85, {9});
         recs::variable(0x85, 0, "C", {3});
         recs::eot(0x85);
         return walk{a, {a, b}};
       },
       ""},
      {"single variable: TI-85 backup writes every part", 5, SAVE_VAR,
       [] {
         // A backup header is followed by three data parts, and all three belong to the one
         // variable. No end record is needed: the save is complete after the third part and prints
         // nothing.
         uint16_t a = recs::backup(0x85, 5, 3, 4, 0x8BF7);
         recs::ack(0x85);
         uint16_t b = recs::data(0x85, recs::pattern(5));
         recs::ack(0x85);
         uint16_t c = recs::data(0x85, recs::pattern(3));
         recs::ack(0x85);
         uint16_t e = recs::data(0x85, recs::pattern(4));
         recs::ack(0x85);
         return walk{a, {a, b, c, e}};
       },
       ""},
      {"single variable: TI-82 backup", 2, SAVE_VAR,
       [] {
         uint16_t a = recs::backup(0x82, 2, 1, 1, 0x9D00);
         uint16_t b = recs::data(0x82, {1, 2});
         uint16_t c = recs::data(0x82, {3});
         uint16_t e = recs::data(0x82, {4});
         return walk{a, {a, b, c, e}};
       },
       ""},
      {"the other model's backup type is an ordinary type", 5, SAVE_VAR,
       [] {
         // Type 0x0F marks a backup on the TI-82 alone. With ctype 5 it is an ordinary type, so
         // the save stops after the first data packet and the second is not written.
         uint16_t a = recs::var(0x85, 1, 0x0F, "G");
         uint16_t b = recs::data(0x85, {1});
         recs::data(0x85, {2});
         return walk{a, {a, b}};
       },
       ""},
      {"after a backup the other model's id ends it silently", 5, SAVE_ALL,
       [] {
         // With the three parts written the backup is complete, so the foreign record behind them
         // brings neither a Dataerror nor a complaint about the missing end record, unlike the
         // same id after an ordinary variable.
         uint16_t a = recs::backup(0x85, 1, 1, 1, 0);
         uint16_t b = recs::data(0x85, {1});
         uint16_t c = recs::data(0x85, {2});
         uint16_t e = recs::data(0x85, {3});
         recs::data(0x82, {4});
         return walk{a, {a, b, c, e}};
       },
       ""},
      {"no end of transmission", 5, SAVE_ALL,
       [] {
         // Nine bytes of header, four of acknowledge and five of data put the end at 18, the 0012
         // of the message. Both chunks are still written, with a correct length and checksum.
         uint16_t a = recs::var(0x85, 1, 0x00, "A");
         recs::ack(0x85);
         uint16_t b = recs::data(0x85, {1});
         return walk{0, {a, b}};
       },
       " Transfer incomplete: the buffer ends at 0012."},
      {"single variable without its data", 5, SAVE_VAR,
       [] {
         uint16_t a = recs::var(0x85, 1, 0x00, "A");
         recs::ack(0x85);
         return walk{a, {a}};
       },
       " Transfer incomplete: the buffer ends at 000D."},
      {"a record cut short by a break", 5, SAVE_ALL,
       [] {
         uint16_t a = recs::var(0x85, 100, 0x00, "A");
         uint16_t b = recs::data(0x85, recs::pattern(100));
         // The record at 9 needs 4 + 100 bytes and would end at 113, but the fill level is put at
         // 59. None of its chunk is written, not even the part that arrived.
         hl = static_cast<uint16_t>(b + 50);
         return walk{a, {a}};
       },
       " Transfer incomplete: partial record at 0009."},
      {"a head cut short by a break", 5, SAVE_ALL,
       [] {
         uint16_t a = recs::var(0x85, 1, 0x00, "A");
         uint16_t b = recs::data(0x85, {7});
         recs::eot(0x85);
         // The end record starts at 9 + 5 = 14 and keeps two of its four bytes, too few to hold a
         // length field. The walk must notice this before it reads the head.
         hl = static_cast<uint16_t>(hl - 2);
         return walk{a, {a, b}};
       },
       " Transfer incomplete: partial record at 000E."},
      {"a record running past the buffer's end", 5, SAVE_VAR,
       [] {
         hl = HSIZE - 16;
         uint16_t a = recs::var(0x85, 0x100, 0x00, "A");
         // The length field is overwritten after the builder has run, so that the record would end
         // at 0x80F0 + 4 + 256, past the buffer's capacity.
         h[a + 2] = 0x00, h[a + 3] = 0x01; // announces 256 bytes where 16 remain
         // The fill level is set beyond that end as well, so a check against hl alone would let
         // the record through. The capacity of h has to be checked too.
         hl = 0xFFFF;
         return walk{a, {}};
       },
       " Transfer incomplete: partial record at 80F0."},
  };
  for (auto &c : cases) {
    resetglobals();
    headless hd;
    // Set after the reset and before the save, as ctype decides which ids are accepted and which
    // type counts as a backup.
    ctype = c.model;
    walk w = c.fill();
    bytes got = save(c.mode, w.start);
    // The expected file is built from h after the save, so the records have to be unchanged by
    // then.
    EXPECT_EQ(got, groupfile(c.model, w.chunks)) << c.what;
    if (c.message.empty()) EXPECT_EQ(screen(), "") << c.what;
    else EXPECT_NE(screen().find(c.message), std::string::npos) << c.what << ": " << screen();
  }
}

TEST(GroupFile, HeadBytes) {
  struct headcase {
    uint8_t model;
    int mode;
    std::string bytes;
  };
  // The length 11 is given because the literal holds a zero byte; without it the string would end
  // after ten characters.
  const headcase cases[] = {
      {5, SAVE_ALL, std::string("**TI85**\x1A\x0C\0", 11) + "Comment 42 chars                         ."},
      {2, SAVE_VAR, std::string("**TI82**\x1A\x0A\0", 11) + "Comment 42 chars                         ."},
      {5, SAVE_SCREEN, std::string("**TI85**\x1A\x0C\0", 11) + "Screen dump                              ."},
  };
  for (auto &c : cases) {
    resetglobals();
    headless hd;
    ctype = c.model;
    // With an end record at the start there are no chunks, which leaves 53 bytes of head, a zero
    // length and a zero checksum: 57 in all.
    recs::eot(c.model);
    bytes f = save(c.mode, 0);
    ASSERT_EQ(f.size(), 57u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 53), c.bytes);
    EXPECT_EQ(recs::word(f, 53), 0);
    EXPECT_EQ(recs::word(f, 55), 0);
  }
}

TEST(GroupFile, ChecksumWrapsPast65535) {
  resetglobals();
  headless hd;
  uint16_t a = recs::var(0x85, 300, 0x00, "A");
  recs::data(0x85, bytes(300, 0xFF));
  bytes f = save(SAVE_VAR, a);
  ASSERT_EQ(f.size(), 55u + 7 + 302 + 2);
  // 76,661 - 65,536 leaves 11,125, which is what the two checksum bytes must hold.
  EXPECT_EQ(recs::word(f, 53), 309);
  // 116 for the header chunk, 45 + 300 * 255 for the data chunk: 76,661 in all.
  EXPECT_EQ(recs::word(f, f.size() - 2), 76661 % 65536);
}

// The save takes the first record that has a chunk and stops there. The file is head, length field
// and chunk with no checksum after them: 53 + 2 + 1026 = 1081 bytes for the TI-85 and 53 + 2 + 770
// = 825 for the TI-82.
TEST(GroupFile, ScreenDumpTable) {
  struct screencase {
    const char *what;
    uint8_t model;
    std::function<uint16_t()> fill; // returns the record whose chunk alone the file holds
    size_t size;
    uint16_t datalen;
  };
  const screencase cases[] = {
      {"TI-85 screen", 5,
       [] {
         recs::ack(0x85);
         uint16_t s = recs::data(0x85, recs::pattern(0x400, 3));
         recs::ack(0x85);
         recs::data(0x85, {1});
         return s;
       },
       1081, 0x402},
      {"TI-82 screen", 2,
       [] {
         recs::ack(0x82);
         return recs::data(0x82, recs::pattern(0x300, 9));
       },
       825, 0x302},
      {"a header met first", 5,
       [] {
         uint16_t s = recs::var(0x85, 1, 0x00, "A");
         recs::data(0x85, {1});
         return s;
       },
       55 + 7, 0x402},
  };
  for (auto &c : cases) {
    resetglobals();
    headless hd;
    ctype = c.model;
    uint16_t s = c.fill();
    bytes f = save(SAVE_SCREEN, 0);
    ASSERT_EQ(f.size(), c.size) << c.what;
    bytes want = head(c.model, screencomment);
    // The length comes from the table and not from the chunk's size, because in the last case the
    // field holds 0x402 while the chunk has 7 bytes.
    want.push_back(static_cast<uint8_t>(c.datalen));
    want.push_back(static_cast<uint8_t>(c.datalen >> 8));
    bytes ch = chunk(s);
    want.insert(want.end(), ch.begin(), ch.end());
    EXPECT_EQ(f, want) << c.what;
  }
}

TEST(GroupFile, ScreenDumpThatFindsNoChunk) {
  resetglobals();
  headless hd;
  recs::ack(0x85);
  recs::eot(0x85);
  bytes f = save(SAVE_SCREEN, 0);
  // Unlike a dump that found its chunk, this file does end in a checksum: 53 + 2 + 2 bytes.
  ASSERT_EQ(f.size(), 57u);
  EXPECT_EQ(recs::word(f, 53), 0); // the preset 0x402 replaced
  EXPECT_EQ(recs::word(f, 55), 0);
}

TEST(GroupFile, ScreenDumpOfABackupWritesTheWholeBackup) {
  resetglobals();
  headless hd;
  uint16_t a = recs::backup(0x85, 2, 1, 1, 0x1234);
  uint16_t b = recs::data(0x85, {1, 2});
  uint16_t c = recs::data(0x85, {3});
  uint16_t e = recs::data(0x85, {4});
  bytes f = save(SAVE_SCREEN, 0);
  bytes want = groupfile(5, {a, b, c, e});
  // The two files differ in the text alone. It starts at offset 11, and 42 characters leave out
  // the array's closing zero. The checksum still fits, as it does not cover the head.
  std::copy(screencomment, screencomment + 42, want.begin() + 11);
  EXPECT_EQ(f, want);
}

// ---- the V command -------------------------------------------------------------------------

TEST(ViewCommand, NeverFilledBufferListsEightEmptyRecords) {
  resetglobals();
  headless hd; // no keys: a save prompt would end the script
  cmd_view();
  // V raises an empty fill level to 30. A zeroed record is four bytes long, so the walk starts one
  // at 0, 4 and so on up to 28, eight in all, and the next start at 32 lies past the end.
  EXPECT_EQ(hl, 30);
  std::string s = screen();
  size_t n = 0;
  for (size_t p = 0; (p = s.find(" TI-82 header: type 00 (DATA-part), len 0, name --.\n", p)) != std::string::npos; p++) n++;
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(s.find("Save"), std::string::npos);
  // The raised fill level stays: a second V walks the same 30 bytes.
  headless again;
  cmd_view();
  EXPECT_EQ(hl, 30);
}

TEST(ViewCommand, SavesTheChosenVariables) {
  resetglobals();
  recs::scratchdir d;
  // One line of keys per variable: a file name for A, then an empty name that passes over SECOND.
  headless hd("first.85g\r\r");
  uint16_t a = recs::var(0x85, 3, 0x00, "A");
  recs::ack(0x85);
  uint16_t b = recs::data(0x85, {1, 2, 3});
  recs::ack(0x85);
  recs::variable(0x85, 0x12, "SECOND", {4, 5});
  recs::eot(0x85);
  uint16_t end = hl;
  cmd_view();
  // All keys used up, and no request for more, means there was one prompt for each of the two
  // variables.
  EXPECT_TRUE(hd.keys.done());
  EXPECT_EQ(hl, end);
  EXPECT_EQ(recs::readall(d.path + "/first.85g"), groupfile(5, {a, b}));
  EXPECT_EQ(d.names(), std::vector<std::string>{"first.85g"});
  EXPECT_EQ(file, nullptr);
}

// After a send the buffer is a chain of records with the end record at the fill level.
TEST(ViewCommand, SavesFromTheChainASendBuilt) {
  resetglobals();
  recs::scratchdir d;
  headless hd("\rtwo.82g\r");
  ctype = 2;
  recs::var(0x02, 1, 0x00, "A");
  recs::data(0x02, {1});
  uint16_t a = recs::var(0x02, 2, 0x05, "PROG");
  uint16_t b = recs::data(0x02, {2, 3});
  // The end record is written at hl without raising it, so it lies just outside the filled part.
  // The walk has to finish at the fill level without counting on an end record inside.
  h[hl] = 0x02, h[hl + 1] = C_EOT;
  cmd_view();
  EXPECT_TRUE(hd.keys.done());
  EXPECT_EQ(recs::readall(d.path + "/two.82g"), groupfile(2, {a, b}));
  EXPECT_EQ(screen().find("Transfer incomplete"), std::string::npos);
}

// Ctrl-C at a save prompt ends the walk over the buffer; Escape passes over one variable as
// an empty name does. The buffer stays for a later V.
TEST(ViewCommand, CtrlCEndsTheWalkEscapeSkipsOne) {
  struct walkcase {
    const char *what;
    std::string keys;
    const char *unlisted; // a variable the walk must not reach, or nullptr
    std::vector<std::string> saved;
  };
  // The literals are split after "\x1b" because the b that follows is a hex digit and would be
  // read as part of the escape. In the last case ONE is saved as a.85g, and giving the same name
  // for TWO brings up the overwrite question.
  const walkcase cases[] = {
      {"Ctrl-C at the first", "\x03", "name TWO.", {}},
      {"Ctrl-C typed into a name", "abc\x03\r", "name TWO.", {}},
      {"Escape at the first, a name at the second", "\x1b" "b.85g\r\r", nullptr, {"b.85g"}},
      {"a name, then Ctrl-C", "a.85g\r\x03", "name THREE.", {"a.85g"}},
      {"Ctrl-C at an overwrite question", "a.85g\r" "a.85g\r\x03", "name THREE.", {"a.85g"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    resetglobals();
    recs::scratchdir d;
    headless hd(c.keys);
    for (const char *n : {"ONE", "TWO", "THREE"}) recs::variable(0x85, 0x12, n, {1, 2});
    recs::eot(0x85);
    uint16_t end = hl;
    try {
      cmd_view();
    } catch (scriptend &) {
      // Running out of keys while a prompt waits throws scriptend. Catching it here makes it a
      // failure of this one case, and the remaining cases still run.
      ADD_FAILURE() << "the walk asked for more keys";
    }
    // rowof gives 0 for text that is not on the screen. The variable at whose prompt the break
    // came has been listed already, so the one after it is what must be absent.
    if (c.unlisted) EXPECT_EQ(rowof(c.unlisted), 0) << screen();
    else EXPECT_NE(rowof("name THREE."), 0) << screen();
    std::vector<std::string> got = d.names();
    // Sorted so that the comparison does not depend on the order in which the directory is read.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.saved);
    EXPECT_EQ(hl, end);
    // A later V walks the whole buffer again.
    headless again("\r\r\r");
    // Three empty names pass over the three variables, so every key is used only if the walk gets
    // through to THREE.
    cmd_view();
    EXPECT_TRUE(again.keys.done());
    EXPECT_NE(rowof("name THREE."), 0);
  }
}

} // namespace
