// The group file's two readings of what its writer makes: X's reading, which gives the
// records to send, and --sim-load's, which gives a virtual calculator's variables, backups or
// screen; both must give back exactly the records written, for both models.
#include <gtest/gtest.h>

#include "data/groupfile.h"
#include "records.h"

namespace {

using recs::bytes;

bool same(const std::vector<grouprec> &a, const std::vector<grouprec> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].kind != b[i].kind || a[i].hdr != b[i].hdr || a[i].parts != b[i].parts) return false;
  return true;
}

// Two variables and a backup of the model.
std::vector<grouprec> sample(const calcmodel &m) {
  bytes bk = {40, 0, m.backuptype, 30, 0, 20, 0, 0x24, 0x8D};
  return {
      {grouprec::VARIABLE, recs::varpayload(m.pcid, 7, 0x00, "A"), {recs::pattern(7, 1)}},
      {grouprec::VARIABLE, recs::varpayload(m.pcid, 300, m.progtype, "PROG"), {recs::pattern(300, 2)}},
      {grouprec::BACKUP, bk, {recs::pattern(40, 3), recs::pattern(30, 4), recs::pattern(20, 5)}},
  };
}

TEST(GroupRead, BothReadingsGiveBackTheRecordsWritten) {
  for (const calcmodel *m : calcmodels) {
    SCOPED_TRACE(m->title);
    std::vector<grouprec> want = sample(*m);
    bytes f = groupbytes(*m, want);

    groupread x = readgroup(f.data(), f.size(), "f", HSIZE);
    EXPECT_EQ(x.how, groupread::READ) << x.message;
    EXPECT_EQ(x.model, m);
    EXPECT_TRUE(x.backup);
    EXPECT_TRUE(same(x.recs, want));
    EXPECT_EQ(x.datalen, f.size() - GROUPHEAD - 4);

    groupload l = loadgroup(f.data(), f.size(), *m);
    EXPECT_EQ(l.why, "");
    EXPECT_FALSE(l.isscreen);
    EXPECT_TRUE(same(l.recs, want));

    // The other model's calculator takes none of it.
    const calcmodel &other = m == &TI85 ? TI82 : TI85;
    EXPECT_NE(loadgroup(f.data(), f.size(), other).why, "");
  }
}

// A chain one byte larger than the room is too big; the same file fits one byte more.
TEST(GroupRead, TheRoomCountsEveryRecordAndTheEnd) {
  bytes f = groupbytes(TI85, sample(TI85));
  groupread fits = readgroup(f.data(), f.size(), "f", HSIZE);
  ASSERT_EQ(fits.how, groupread::READ);
  size_t chain = fits.chainbytes();
  EXPECT_EQ(chain, 4 + (4 + 5) + (4 + 7) + (4 + 8) + (4 + 300) + (4 + 9) + (4 + 40) + (4 + 30) + (4 + 20));
  EXPECT_EQ(readgroup(f.data(), f.size(), "f", chain).how, groupread::READ);
  groupread over = readgroup(f.data(), f.size(), "big.85g", chain - 1);
  EXPECT_EQ(over.how, groupread::TOOBIG);
  EXPECT_EQ(over.message, " File big.85g does not fit the transfer buffer. \r\n");
}

// A screen dump: one chunk of the model's screen size, which --sim-load takes as the screen.
TEST(GroupRead, AScreenDumpLoadsAsTheScreen) {
  for (const calcmodel *m : calcmodels) {
    SCOPED_TRACE(m->title);
    bytes bits = recs::pattern(m->screenbytes(), 9);
    bytes f = groupbytes(*m, recs::section({bits}), COMMENT_SCREEN);
    groupload l = loadgroup(f.data(), f.size(), *m);
    EXPECT_EQ(l.why, "");
    EXPECT_TRUE(l.isscreen);
    EXPECT_EQ(l.screen, bits);
    EXPECT_TRUE(l.recs.empty());
  }
}

// What --show and --export read (loadfile): a screen dump as S and --screen write it has no
// checksum, and is read; anything else that ends before its checksum is refused, a screen
// dump's comment or not, and a checksum that is there is checked.
TEST(GroupRead, TheContentReaderTakesAScreenDumpWithNoChecksumAndNothingElse) {
  for (const calcmodel *m : calcmodels) {
    SCOPED_TRACE(m->title);
    const calcmodel &other = m == &TI85 ? TI82 : TI85;
    const bytes bits = recs::pattern(m->screenbytes(), 9);
    auto file = [&](const bytes &section, groupcomment c) { return groupbytes(*m, section, c); };
    auto nosum = [](bytes f) { return f.erase(f.end() - 2, f.end()), f; }; // the checksum cut off
    const bytes dump = nosum(file(recs::section({bits}), COMMENT_SCREEN));
    bytes badsum = file(recs::section({bits}), COMMENT_SCREEN);
    badsum.back() ^= 1;
    bytes lying = dump; // the chunk's length word says one byte less than the data holds
    lying[GROUPHEAD + 2] = static_cast<uint8_t>(m->screenbytes() - 1), lying[GROUPHEAD + 3] = static_cast<uint8_t>((m->screenbytes() - 1) >> 8);
    bytes extra = dump;
    extra.push_back(0);
    const bytes var = recs::section({recs::varpayload(m->pcid, 4, 0x00, "A"), recs::pattern(4)});
    struct fcase {
      const char *what;
      bytes f;
      const char *why; // empty: read
      bool isscreen, nosum, badsum;
    } cases[] = {
        {"as S writes it", dump, "", true, true, false},
        {"with its checksum", file(recs::section({bits}), COMMENT_SCREEN), "", true, false, false},
        {"with a wrong checksum", badsum, "", true, false, true},
        {"a group's comment", nosum(file(recs::section({bits}), COMMENT_GROUP)), "the file ends before its checksum", false, false, false},
        {"one byte after it", extra, "the file ends before its checksum", false, false, false},
        {"a byte short of a screen", nosum(file(recs::section({recs::pattern(m->screenbytes() - 1)}), COMMENT_SCREEN)),
         "", false, false, false},
        {"the other model's screen", nosum(file(recs::section({recs::pattern(other.screenbytes())}), COMMENT_SCREEN)),
         "", false, false, false},
        {"two chunks", nosum(file(recs::section({recs::pattern(2), recs::pattern(m->screenbytes() - 4)}), COMMENT_SCREEN)),
         "", false, false, false},
        {"a chunk's length that lies", lying, "a chunk's length runs past the data", false, false, false},
        {"cut inside the screen", bytes(dump.begin(), dump.end() - 1), "the file ends inside its data", false, false, false},
        {"a variable", nosum(file(var, COMMENT_SCREEN)), "the file ends before its checksum", false, false, false},
        {"a group file", nosum(file(var, COMMENT_GROUP)), "the file ends before its checksum", false, false, false},
    };
    for (const fcase &c : cases) {
      SCOPED_TRACE(c.what);
      fileload l = loadfile(c.f.data(), c.f.size());
      if (*c.why) {
        EXPECT_EQ(l.why, c.why);
      } else if (!c.isscreen) {
        EXPECT_NE(l.why, "") << "no screen dump, and no checksum";
      } else {
        EXPECT_EQ(l.why, "");
        EXPECT_EQ(l.model, m);
        EXPECT_TRUE(l.isscreen);
        EXPECT_EQ(l.screen, bits);
        EXPECT_EQ(l.nosum, c.nosum);
        EXPECT_EQ(l.badsum, c.badsum);
        EXPECT_EQ(l.trailing, 0u);
      }
    }
  }
}

} // namespace
