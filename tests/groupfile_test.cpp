// The group file writer in its three save modes, walked over buffers as transfers leave
// them, and the V command that lists the buffer and saves single variables.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "commands/commands.h"
#include "data/data.h"
#include "console/console.h"
#include "console/headless.h"
#include "data/groupfile.h"
#include "memsink.h"
#include "options.h"
#include "records.h"
#include "testutil.h"

namespace {

using recs::bytes;

// Both texts fill the comment field of a file's head, which is 42 bytes wide: 16 characters, 25
// spaces and a dot here, 11, 30 and 1 in the next. A text of another length would shift each
// offset the tests use, such as 53 for the length word.
const char comment[] = "Comment 42 chars                         .";
const char screencomment[] = "Screen dump                              .";

// Builds the 53 bytes that stand before the length word: 8 of signature, 3 of marker bytes and 42
// of text. The zero is appended as a char, because at the end of a string literal it would be
// taken for the terminator and dropped. The model has to be a single digit, as it is added to '0'.
bytes head(uint8_t model, const char *text) {
  std::string s = std::string("**TI8") + char('0' + model) + "**\x1A" + char(model == 5 ? 0x0C : 0x0A) + '\0' + text;
  return bytes(s.begin(), s.end());
}

// The chunk of the record at off: its length field and data as they stand in L's buffer.
bytes chunk(const tilink &L, uint16_t off) {
  // The length field is little-endian and counts the payload alone, so a chunk is len + 2 bytes: a
  // header payload of 5 gives a chunk of 7. Nothing is checked against the end of the buffer, so
  // off must belong to a complete record.
  size_t len = L.h[off + 2] | L.h[off + 3] << 8;
  return bytes(L.h + off + 2, L.h + off + 4 + len);
}

// What a group file holding these chunks of L's buffer must be, byte for byte.
bytes groupfile(const tilink &L, uint8_t model, const std::vector<uint16_t> &chunks) {
  // The length word and the checksum are both taken over data, so the head goes into neither. With
  // no chunks the result is 53 + 2 + 0 + 2 = 57 bytes, with zero in both words.
  bytes f = head(model, comment), data;
  for (uint16_t off : chunks) {
    bytes c = chunk(L, off);
    data.insert(data.end(), c.begin(), c.end());
  }
  // Kept in 16 bits so that it wraps modulo 65536. The chunks' own length bytes are added in along
  // with their payloads.
  uint16_t sum = 0;
  for (uint8_t b : data) sum = static_cast<uint16_t>(sum + b);
  // Low byte first. The count includes the two length bytes of each chunk but not the checksum
  // that follows the data.
  f.push_back(static_cast<uint8_t>(data.size()));
  f.push_back(static_cast<uint8_t>(data.size() >> 8));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(static_cast<uint8_t>(sum));
  f.push_back(static_cast<uint8_t>(sum >> 8));
  return f;
}

// Saves L's buffer from the record at start, as its model ctype; returns the file's bytes,
// and what the user is to be told in said.
bytes save(const tilink &L, int mode, uint16_t start, std::string &said) {
  // The sink holds the file in memory and savefile returns its message, so one call gives both
  // results. L is const here, which lets a caller work out the expected file from the same buffer
  // after the save.
  memsink out;
  said = savefile(out, L.records(), L.ctype, mode, start);
  return out.data;
}
// For saves that must finish without a message. An unexpected message is recorded as a failure,
// yet the bytes still come back, so the caller's own checks go on.
bytes save(const tilink &L, int mode, uint16_t start) {
  std::string said;
  bytes f = save(L, mode, start, said);
  EXPECT_EQ(said, "");
  return f;
}

// What a fill hands back. Offsets are known only once the records have been laid down, so the
// expected chunks are gathered while the buffer is built.
struct walk {
  uint16_t start;
  std::vector<uint16_t> chunks; // records whose chunks the file holds, in order
};

// One buffer, one save and its outcome. The file and the message are checked separately, because a
// save that ends in an error or at a gap still writes the chunks it had reached and closes the
// file with a matching length and checksum.
struct walkcase {
  const char *what;
  uint8_t model; // ctype during the save
  int mode;
  std::function<walk(tilink &)> fill;
  // An empty text demands that savefile say nothing at all; any other text need only occur
  // somewhere in what it says.
  std::string message; // what savefile tells, "" for nothing
};

TEST(GroupFile, WalksTable) {
  const walkcase cases[] = {
      {"two TI-85 variables", 5, SAVE_ALL,
       [](tilink &L) {
         // The fills keep the offsets of the header and data records only. Acknowledges are laid
         // down without keeping theirs, since they must leave no trace in the file.
         uint16_t a = recs::var(L, 0x85, 10, 0x00, "A");
         recs::ack(L, 0x85);
         uint16_t b = recs::data(L, 0x85, recs::pattern(10));
         recs::ack(L, 0x85);
         uint16_t c = recs::var(L, 0x85, 20, 0x12, "PROGRAM1");
         recs::ack(L, 0x85);
         uint16_t e = recs::data(L, 0x85, recs::pattern(20, 7));
         recs::ack(L, 0x85);
         recs::eot(L, 0x85);
         recs::ack(L, 0x85);
         return walk{0, {a, b, c, e}};
       },
       ""},
      {"two TI-82 variables", 2, SAVE_ALL,
       [](tilink &L) {
         // The same walk with no acknowledges between the records, and with a name that takes all
         // eight characters.
         uint16_t a = recs::var(L, 0x82, 3, 0x01, "L1");
         recs::ack(L, 0x82);
         uint16_t b = recs::data(L, 0x82, {1, 2, 3});
         uint16_t c = recs::var(L, 0x82, 2, 0x05, "ABCDEFGH");
         uint16_t e = recs::data(L, 0x82, {9, 8});
         recs::eot(L, 0x82);
         return walk{0, {a, b, c, e}};
       },
       ""},
      {"start at the end of transmission", 5, SAVE_ALL,
       [](tilink &L) {
         // The end record comes first, so the variable behind it must not be reached and the file
         // holds no chunks.
         recs::eot(L, 0x85);
         recs::variable(L, 0x85, 0, "A", {1});
         return walk{0, {}};
       },
       ""},
      {"start at the other model's record", 5, SAVE_ALL,
       [](tilink &L) {
         // A record of the wrong model at the very start gives a file without chunks plus a
         // message naming the machine id and the offset, both in hex.
         recs::variable(L, 0x82, 0, "A", {1});
         recs::eot(L, 0x82);
         return walk{0, {}};
       },
       "Dataerror 82 at 0000"},
      {"the other model's PC id", 5, SAVE_ALL,
       [](tilink &L) {
         // The id is padded with a space to two columns, hence the double space in the expected
         // message.
         recs::variable(L, 0x02, 0, "A", {1});
         return walk{0, {}};
       },
       "Dataerror  2 at 0000"},
      {"the other model's record in the middle", 5, SAVE_ALL,
       [](tilink &L) {
         // The header takes 4 + 5 = 9 bytes and the data 4 + 177 = 181, so the foreign record
         // stands at 190, which is 00BE. The two chunks before it stay in the file.
         uint16_t a = recs::var(L, 0x85, 0xB1, 0x0C, "S");
         uint16_t b = recs::data(L, 0x85, bytes(0xB1, 0x20));
         recs::variable(L, 0x82, 0, "B", {1});
         return walk{0, {a, b}};
       },
       "Dataerror 82 at 00BE"},
      {"TI-85 and PC ids both count", 5, SAVE_ALL,
       [](tilink &L) {
         // Ids 05 and 85 are mixed within one variable, both ways round; a walk that compared with
         // a single id would stop at one of them.
         uint16_t a = recs::var(L, 0x05, 2, 0x00, "A");
         uint16_t b = recs::data(L, 0x85, {5, 6});
         uint16_t c = recs::var(L, 0x85, 1, 0x00, "B");
         uint16_t e = recs::data(L, 0x05, {7});
         recs::eot(L, 0x05);
         return walk{0, {a, b, c, e}};
       },
       ""},
      {"clear to send and other commands are skipped", 5, SAVE_ALL,
       [](tilink &L) {
         // Neither the records without a payload nor the one with three bytes may end up in the
         // file. The walk has to step over those three bytes as well to land on the data record.
         uint16_t a = recs::var(L, 0x85, 2, 0x00, "A");
         recs::cts(L, 0x85);
         recs::put(L, 0x85, C_SCR);
         recs::put(L, 0x85, 0x36, {1, 2, 3});
         uint16_t b = recs::data(L, 0x85, {5, 6});
         recs::eot(L, 0x85);
         return walk{0, {a, b}};
       },
       ""},
      {"acknowledges with a nonzero length field", 5, SAVE_ALL,
       [](tilink &L) {
         // The length field of an acknowledge is set to 11 here and must not steer the walk: the
         // data record behind it still has to be found.
         uint16_t a = recs::var(L, 0x85, 2, 0x00, "A");
         recs::ack(L, 0x85, 0x0B);
         uint16_t b = recs::data(L, 0x85, {5, 6});
         recs::ack(L, 0x85, 0x0B);
         recs::eot(L, 0x85);
         return walk{0, {a, b}};
       },
       ""},
      {"single variable: acknowledges skipped, first data only", 5, SAVE_VAR,
       [](tilink &L) {
         // The save starts at the second variable, not at 0. It must pass two acknowledges in a
         // row, take the first data record and stop, leaving out both the extra data record and
         // the variable that follows.
         recs::variable(L, 0x85, 0, "A", {1});
         uint16_t a = recs::var(L, 0x85, 4, 0x12, "P");
         recs::ack(L, 0x85);
         recs::ack(L, 0x85);
         uint16_t b = recs::data(L, 0x85, {1, 2, 3, 4});
         recs::data(L, 0x85, {9});
         recs::variable(L, 0x85, 0, "C", {3});
         recs::eot(L, 0x85);
         return walk{a, {a, b}};
       },
       ""},
      {"single variable: TI-85 backup writes every part", 5, SAVE_VAR,
       [](tilink &L) {
         // The header announces parts of 5, 3 and 4 bytes, and here a single-variable save goes on
         // through three data records instead of one. The buffer has no end record, yet no message
         // is due, because the backup is complete with its third part.
         uint16_t a = recs::backup(L, 0x85, 5, 3, 4, 0x8BF7);
         recs::ack(L, 0x85);
         uint16_t b = recs::data(L, 0x85, recs::pattern(5));
         recs::ack(L, 0x85);
         uint16_t c = recs::data(L, 0x85, recs::pattern(3));
         recs::ack(L, 0x85);
         uint16_t e = recs::data(L, 0x85, recs::pattern(4));
         recs::ack(L, 0x85);
         return walk{a, {a, b, c, e}};
       },
       ""},
      {"single variable: TI-82 backup", 2, SAVE_VAR,
       [](tilink &L) {
         uint16_t a = recs::backup(L, 0x82, 2, 1, 1, 0x9D00);
         uint16_t b = recs::data(L, 0x82, {1, 2});
         uint16_t c = recs::data(L, 0x82, {3});
         uint16_t e = recs::data(L, 0x82, {4});
         return walk{a, {a, b, c, e}};
       },
       ""},
      {"the other model's backup type is an ordinary type", 5, SAVE_VAR,
       [](tilink &L) {
         // Type 0F marks a backup on the TI-82 only. Under a TI-85 id it must end after one data
         // record like any other variable, so the second one is left out.
         uint16_t a = recs::var(L, 0x85, 1, 0x0F, "G");
         uint16_t b = recs::data(L, 0x85, {1});
         recs::data(L, 0x85, {2});
         return walk{a, {a, b}};
       },
       ""},
      {"after a backup the other model's id ends it silently", 5, SAVE_ALL,
       [](tilink &L) {
         // The foreign record follows the third part of a complete backup. Unlike the foreign
         // record after an ordinary variable, it brings no Dataerror message, even though the
         // whole buffer is being saved.
         uint16_t a = recs::backup(L, 0x85, 1, 1, 1, 0);
         uint16_t b = recs::data(L, 0x85, {1});
         uint16_t c = recs::data(L, 0x85, {2});
         uint16_t e = recs::data(L, 0x85, {3});
         recs::data(L, 0x82, {4});
         return walk{a, {a, b, c, e}};
       },
       ""},
      {"no end of transmission", 5, SAVE_ALL,
       [](tilink &L) {
         // The fill level is 9 + 4 + 5 = 18, or 0012, and the walk runs into it without having met
         // an end record. Both chunks are complete and are kept.
         uint16_t a = recs::var(L, 0x85, 1, 0x00, "A");
         recs::ack(L, 0x85);
         uint16_t b = recs::data(L, 0x85, {1});
         return walk{0, {a, b}};
       },
       " Transfer incomplete: the buffer ends at 0012."},
      {"single variable without its data", 5, SAVE_VAR,
       [](tilink &L) {
         // Here the buffer ends after the header and its acknowledge, at 9 + 4 = 13, or 000D. The
         // header's chunk is written even though its data never came.
         uint16_t a = recs::var(L, 0x85, 1, 0x00, "A");
         recs::ack(L, 0x85);
         return walk{a, {a}};
       },
       " Transfer incomplete: the buffer ends at 000D."},
      {"a record cut short by a break", 5, SAVE_ALL,
       [](tilink &L) {
         // The data record starts at 9 and needs 104 bytes, but the fill level is pulled back to
         // 59. A partial record is left out whole rather than written up to the break, so only the
         // header's chunk remains.
         uint16_t a = recs::var(L, 0x85, 100, 0x00, "A");
         uint16_t b = recs::data(L, 0x85, recs::pattern(100));
         L.hl = static_cast<uint16_t>(b + 50);
         return walk{a, {a}};
       },
       " Transfer incomplete: partial record at 0009."},
      {"a head cut short by a break", 5, SAVE_ALL,
       [](tilink &L) {
         // The end record starts at 9 + 5 = 14, or 000E, and only two of its four bytes lie below
         // the fill level. Not even its length field is there, so it must not be taken for a
         // proper end.
         uint16_t a = recs::var(L, 0x85, 1, 0x00, "A");
         uint16_t b = recs::data(L, 0x85, {7});
         recs::eot(L, 0x85);
         L.hl = static_cast<uint16_t>(L.hl - 2);
         return walk{a, {a, b}};
       },
       " Transfer incomplete: partial record at 000E."},
      {"a record running past the buffer's end", 5, SAVE_VAR,
       [](tilink &L) {
         // The fill level is set far above the buffer's capacity, so only the capacity can stop
         // this walk. The record would end at 80F0 + 260 = 81F4, which is below FFFF but beyond
         // the 16 bytes left in the buffer.
         L.hl = HSIZE - 16;
         uint16_t a = recs::var(L, 0x85, 0x100, 0x00, "A");
         L.h[a + 2] = 0x00, L.h[a + 3] = 0x01; // announces 256 bytes where 16 remain
         L.hl = 0xFFFF;
         return walk{a, {}};
       },
       " Transfer incomplete: partial record at 80F0."},
  };
  for (auto &c : cases) {
    tilink L;
    // Set before the fill, and on a new link for each case, so that no offsets or leftover records
    // carry over from the case before.
    L.ctype = c.model;
    walk w = c.fill(L);
    std::string said;
    bytes got = save(L, c.mode, w.start, said);
    EXPECT_EQ(got, groupfile(L, c.model, w.chunks)) << c.what;
    if (c.message.empty()) EXPECT_EQ(said, "") << c.what;
    else EXPECT_NE(said.find(c.message), std::string::npos) << c.what << ": " << said;
  }
}

// Pins the head as literal bytes, independent of the helper above. The explicit count of 11 keeps
// the zero byte, which the string constructor would otherwise take as the end of the literal.
TEST(GroupFile, HeadBytes) {
  struct headcase {
    uint8_t model;
    int mode;
    std::string bytes;
  };
  const headcase cases[] = {
      {5, SAVE_ALL, std::string("**TI85**\x1A\x0C\0", 11) + "Comment 42 chars                         ."},
      {2, SAVE_VAR, std::string("**TI82**\x1A\x0A\0", 11) + "Comment 42 chars                         ."},
      {5, SAVE_SCREEN, std::string("**TI85**\x1A\x0C\0", 11) + "Screen dump                              ."},
  };
  for (auto &c : cases) {
    tilink L;
    L.ctype = c.model;
    // The bare model number serves as the PC's machine id, 05 or 02. An end record alone leaves no
    // chunks, so the size is 53 + 2 + 2 = 57 in each mode, the screen mode included.
    recs::eot(L, c.model);
    bytes f = save(L, c.mode, 0);
    ASSERT_EQ(f.size(), 57u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 53), c.bytes);
    EXPECT_EQ(recs::word(f, 53), 0);
    EXPECT_EQ(recs::word(f, 55), 0);
  }
}

// The data chunk's length bytes, 2C and 01, add 45 to the 300 bytes of 255. The total of 76,661 is
// stored as 76,661 - 65,536 = 11,125, while the length word counts 7 + 302 = 309.
TEST(GroupFile, ChecksumWrapsPast65535) {
  tilink L;
  uint16_t a = recs::var(L, 0x85, 300, 0x00, "A");
  recs::data(L, 0x85, bytes(300, 0xFF));
  bytes f = save(L, SAVE_VAR, a);
  ASSERT_EQ(f.size(), 55u + 7 + 302 + 2);
  EXPECT_EQ(recs::word(f, 53), 309);
  // 116 for the header chunk, 45 + 300 * 255 for the data chunk: 76,661 in all.
  EXPECT_EQ(recs::word(f, f.size() - 2), 76661 % 65536);
}

// A screen dump is the first chunk met and nothing after it, with no checksum: 53 + 2 + 2 + 1024 =
// 1081 bytes for the TI-85 and 53 + 2 + 2 + 768 = 825 for the TI-82.
TEST(GroupFile, ScreenDumpTable) {
  struct screencase {
    const char *what;
    uint8_t model;
    std::function<uint16_t(tilink &)> fill; // returns the record whose chunk alone the file holds
    size_t size;
    // The length word is preset from the model's screen size and not from what is written. In the
    // last case it still says 402 although the chunk that follows has only 7 bytes.
    uint16_t datalen;
  };
  const screencase cases[] = {
      {"TI-85 screen", 5,
       [](tilink &L) {
         recs::ack(L, 0x85);
         uint16_t s = recs::data(L, 0x85, recs::pattern(0x400, 3));
         recs::ack(L, 0x85);
         recs::data(L, 0x85, {1});
         return s;
       },
       1081, 0x402},
      {"TI-82 screen", 2,
       [](tilink &L) {
         recs::ack(L, 0x82);
         return recs::data(L, 0x82, recs::pattern(0x300, 9));
       },
       825, 0x302},
      {"a header met first", 5,
       [](tilink &L) {
         uint16_t s = recs::var(L, 0x85, 1, 0x00, "A");
         recs::data(L, 0x85, {1});
         return s;
       },
       55 + 7, 0x402},
  };
  for (auto &c : cases) {
    tilink L;
    L.ctype = c.model;
    uint16_t s = c.fill(L);
    bytes f = save(L, SAVE_SCREEN, 0);
    ASSERT_EQ(f.size(), c.size) << c.what;
    bytes want = head(c.model, screencomment);
    want.push_back(static_cast<uint8_t>(c.datalen));
    want.push_back(static_cast<uint8_t>(c.datalen >> 8));
    bytes ch = chunk(L, s);
    want.insert(want.end(), ch.begin(), ch.end());
    EXPECT_EQ(f, want) << c.what;
  }
}

// When the walk meets the end record before any chunk, the file is closed as an ordinary group
// would be, with a checksum and a corrected length word.
TEST(GroupFile, ScreenDumpThatFindsNoChunk) {
  tilink L;
  recs::ack(L, 0x85);
  recs::eot(L, 0x85);
  bytes f = save(L, SAVE_SCREEN, 0);
  ASSERT_EQ(f.size(), 57u);
  EXPECT_EQ(recs::word(f, 53), 0); // the preset 0x402 replaced
  EXPECT_EQ(recs::word(f, 55), 0);
}

// A backup header met in screen mode turns the save into that of a full group, with true length
// and checksum. Only the 42 bytes of comment at offset 11 differ, and as the checksum does not
// cover the head, they can be exchanged in the expected file.
TEST(GroupFile, ScreenDumpOfABackupWritesTheWholeBackup) {
  tilink L;
  uint16_t a = recs::backup(L, 0x85, 2, 1, 1, 0x1234);
  uint16_t b = recs::data(L, 0x85, {1, 2});
  uint16_t c = recs::data(L, 0x85, {3});
  uint16_t e = recs::data(L, 0x85, {4});
  bytes f = save(L, SAVE_SCREEN, 0);
  bytes want = groupfile(L, 5, {a, b, c, e});
  std::copy(screencomment, screencomment + 42, want.begin() + 11);
  EXPECT_EQ(f, want);
}

// The writes and the seek reach the file in one order (the head, the length word, each chunk,
// the checksum, back to the length word and it again), so that a file that fails its n-th
// write fails the same save wherever it is written to. The length word that stands counts
// the bytes the file took; where the seek back fails, the first record's length field stays.
TEST(GroupFile, WritesAndSeekInOrderTable) {
  struct ordercase {
    const char *what;
    uint8_t model;
    int mode;
    int failwrite;  // the n-th write fails (0: none)
    bool seekfails;
    std::vector<std::string> calls;
    int lengthword; // what the file's data length says (-1: the file has none)
    std::string said;
  };
  // The chunks are 7 and 4 bytes for A, 13 and 3 for PROGRAM, 27 in all. If the third write fails,
  // the later ones still go out and the length word says 27 - 7 = 20. One variable alone gives 7 +
  // 4 = 11.
  const ordercase cases[] = {
      {"two variables", 5, SAVE_ALL, 0, false,
       {"write 53", "write 2", "write 7", "write 4", "write 13", "write 3", "write 2", "seek 53", "write 2"}, 27, ""},
      {"the first chunk's write fails", 5, SAVE_ALL, 3, false,
       {"write 53", "write 2", "write 7", "write 4", "write 13", "write 3", "write 2", "seek 53", "write 2"}, 20, ""},
      {"the seek back fails", 5, SAVE_ALL, 0, true,
       {"write 53", "write 2", "write 7", "write 4", "write 13", "write 3", "write 2", "seek 53"}, 5, ""},
      {"one variable", 5, SAVE_VAR, 0, false,
       {"write 53", "write 2", "write 7", "write 4", "write 2", "seek 53", "write 2"}, 11, ""},
      {"a screen dump: no checksum, no seek", 5, SAVE_SCREEN, 0, false, {"write 53", "write 2", "write 7"}, 0x402, ""},
      {"no model of that PC id: nothing written", 3, SAVE_ALL, 0, false, {}, -1, " No group file for model 3. \r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tilink L;
    // The records stay the same in all cases. For model 3 the refusal must therefore come from the
    // model number, and before the first write.
    L.ctype = c.model;
    recs::var(L, 0x85, 2, 0x00, "A");
    recs::ack(L, 0x85);
    recs::data(L, 0x85, {1, 2});
    recs::ack(L, 0x85);
    recs::var(L, 0x85, 1, 0x12, "PROGRAM");
    recs::data(L, 0x85, {3});
    recs::eot(L, 0x85);
    memsink out;
    out.failwrite = c.failwrite;
    out.seekfails = c.seekfails;
    EXPECT_EQ(savefile(out, L.records(), L.ctype, c.mode, 0), c.said);
    EXPECT_EQ(out.calls, c.calls);
    // Where nothing was written there is no length word to read, so the sink is checked for being
    // empty instead.
    if (c.lengthword < 0) EXPECT_TRUE(out.data.empty());
    else EXPECT_EQ(recs::word(out.data, GROUPHEAD), c.lengthword);
  }
}

// ---- the V command -------------------------------------------------------------------------

TEST(ViewCommand, NeverFilledBufferListsEightEmptyRecords) {
  screenlink L;
  options o;
  cmdenv e{L, o};
  headless hd; // no keys: a save prompt would end the script
  cmd_view(e);
  EXPECT_EQ(L.hl, 30);
  std::string s = screen();
  size_t n = 0;
  // Stepping p on by one after a match keeps find from returning the same place again.
  for (size_t p = 0; (p = s.find(" TI-82 header: type 00 (DATA-part), len 0, name --.\n", p)) != std::string::npos; p++) n++;
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(s.find("Save"), std::string::npos);
  // The raised fill level stays: a second V walks the same 30 bytes.
  headless again;
  cmd_view(e);
  EXPECT_EQ(L.hl, 30);
}

TEST(ViewCommand, SavesTheChosenVariables) {
  screenlink L;
  options o;
  cmdenv e{L, o};
  recs::scratchdir d;
  // A file name answers the prompt for the first variable, and the bare Enter is an empty name
  // that passes over the second.
  headless hd("first.85g\r\r");
  uint16_t a = recs::var(L, 0x85, 3, 0x00, "A");
  recs::ack(L, 0x85);
  uint16_t b = recs::data(L, 0x85, {1, 2, 3});
  recs::ack(L, 0x85);
  recs::variable(L, 0x85, 0x12, "SECOND", {4, 5});
  recs::eot(L, 0x85);
  uint16_t end = L.hl;
  cmd_view(e);
  // Keys left over would mean that fewer prompts came up than there are variables.
  EXPECT_TRUE(hd.keys.done());
  EXPECT_EQ(L.hl, end);
  EXPECT_EQ(recs::readall(d.path + "/first.85g"), groupfile(L, 5, {a, b}));
  EXPECT_EQ(d.names(), std::vector<std::string>{"first.85g"});
}

// After a send the buffer is a chain of records with the end record at the fill level.
TEST(ViewCommand, SavesFromTheChainASendBuilt) {
  screenlink L;
  options o;
  cmdenv e{L, o};
  recs::scratchdir d;
  headless hd("\rtwo.82g\r");
  L.ctype = 2;
  recs::var(L, 0x02, 1, 0x00, "A");
  recs::data(L, 0x02, {1});
  uint16_t a = recs::var(L, 0x02, 2, 0x05, "PROG");
  uint16_t b = recs::data(L, 0x02, {2, 3});
  // The end record is written at the fill level without raising it, so it lies just outside the
  // counted bytes. The save must still find it there and not report an incomplete transfer.
  L.h[L.hl] = 0x02, L.h[L.hl + 1] = C_EOT;
  cmd_view(e);
  EXPECT_TRUE(hd.keys.done());
  EXPECT_EQ(recs::readall(d.path + "/two.82g"), groupfile(L, 2, {a, b}));
  EXPECT_EQ(screen().find("Transfer incomplete"), std::string::npos);
}

// Ctrl-C at a save prompt ends the walk over the buffer; Escape passes over one variable as
// an empty name does. The buffer stays for a later V.
TEST(ViewCommand, CtrlCEndsTheWalkEscapeSkipsOne) {
  struct walkcase {
    const char *what;
    std::string keys;
    // The variable after the one where Ctrl-C was pressed. Its absence from the screen shows that
    // the walk ended, and not merely that one prompt was passed over.
    const char *unlisted; // a variable the walk must not reach, or nullptr
    std::vector<std::string> saved;
  };
  // The Escape literal is split because a hex escape takes in each hex digit that follows, and the
  // b of the file name is one.
  const walkcase cases[] = {
      {"Ctrl-C at the first", "\x03", "name TWO.", {}},
      {"Ctrl-C typed into a name", "abc\x03\r", "name TWO.", {}},
      {"Escape at the first, a name at the second", "\x1b" "b.85g\r\r", nullptr, {"b.85g"}},
      {"a name, then Ctrl-C", "a.85g\r\x03", "name THREE.", {"a.85g"}},
      {"Ctrl-C at an overwrite question", "a.85g\r" "a.85g\r\x03", "name THREE.", {"a.85g"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    screenlink L;
    options o;
    cmdenv e{L, o};
    recs::scratchdir d;
    headless hd(c.keys);
    for (const char *n : {"ONE", "TWO", "THREE"}) recs::variable(L, 0x85, 0x12, n, {1, 2});
    recs::eot(L, 0x85);
    uint16_t end = L.hl;
    // The script throws when it runs out of keys. Caught here, a walk that prompts once too often
    // becomes a plain failure, and the checks below still run.
    try {
      cmd_view(e);
    } catch (scriptend &) {
      ADD_FAILURE() << "the walk asked for more keys";
    }
    if (c.unlisted) EXPECT_EQ(rowof(c.unlisted), 0) << screen();
    else EXPECT_NE(rowof("name THREE."), 0) << screen();
    std::vector<std::string> got = d.names();
    // A directory gives its names in no fixed order, so they are sorted before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.saved);
    EXPECT_EQ(L.hl, end);
    // A later V walks the whole buffer again.
    headless again("\r\r\r");
    cmd_view(e);
    EXPECT_TRUE(again.keys.done());
    EXPECT_NE(rowof("name THREE."), 0);
  }
}

} // namespace
