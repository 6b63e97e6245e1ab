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

} // namespace
