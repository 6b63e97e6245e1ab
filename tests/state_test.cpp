// The shared state's reset: resetglobals leaves nothing of a test behind for the next one,
// and a test's file calls end with the installer that holds them; the resets, with which a
// run of the program begins, keep the file calls the test installed for it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "records.h"
#include "testutil.h"
#include "tidef.h"
#include "tools/tools.h"

namespace {

size_t nospace(const void *, size_t, FILE *) { return errno = ENOSPC, 0; }

// Saves "abc" to name through openfile, filewrite and closefile; what fileerror said at the end.
int saveabc(const std::string &name) {
  if (!openfile(name.c_str())) return errno;
  filewrite("abc", 3);
  int err = fileerror();
  closefile();
  return err;
}

TEST(FileSeam, LeavesNoFileCallOfATestBehind) {
  recs::scratchdir dir;
  resetglobals();
  {
    fakefiles full; // a test's file calls, up to the end of its scope
    full.onwrite = nospace;
  }
  resetglobals();
  EXPECT_EQ(saveabc("a.85g"), 0);
  recs::bytes want{'a', 'b', 'c'};
  EXPECT_EQ(recs::readall("a.85g"), want);
}

TEST(ResetState, KeepsTheFileCallsTheTestInstalled) {
  recs::scratchdir dir;
  resetglobals();
  fakefiles full;
  full.onwrite = nospace;
  resetstate();
  EXPECT_EQ(saveabc("a.85g"), ENOSPC);
  resetglobals();
  EXPECT_EQ(saveabc("b.85g"), ENOSPC);
}

TEST(ResetGlobals, PutsTheLinkStateBack) {
  resetglobals();
  ctype = 2, port = 0x2F8, hl = 40, last = 36, zcnt = 3, h[5] = 0x77, fname[1] = 4;
  hfull = true, sumfails = 2, pace = FAR_STEADY;
  pktprogress = [](const uint8_t *, unsigned) {};
  lastrecv.how = recvreport::GAVEUP, lastrecv.badsums = 1, lastrecv.leftout = {"A"};
  lastsend.how = sendresult::REFUSED, lastsend.vars = 3;
  opt.sim = 82, opt.pngscale = 9;
  resetglobals();
  EXPECT_EQ(ctype, 5);
  EXPECT_EQ(port, 0x3F8);
  EXPECT_EQ(hl, 0);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(zcnt, 10000);
  EXPECT_EQ(h[5], 0);
  EXPECT_EQ(fname[1], 0);
  EXPECT_FALSE(hfull);
  EXPECT_EQ(sumfails, 0);
  EXPECT_EQ(pace, FAR_UNWATCHED);
  EXPECT_EQ(pktprogress, nullptr);
  EXPECT_EQ(lastrecv.how, recvreport::DONE);
  EXPECT_EQ(lastrecv.badsums, 0);
  EXPECT_TRUE(lastrecv.leftout.empty());
  EXPECT_EQ(lastsend.how, sendresult::SENT);
  EXPECT_EQ(lastsend.vars, 0);
  EXPECT_EQ(opt.sim, 0);
  EXPECT_EQ(opt.pngscale, 4);
  EXPECT_NE(def_sl1, nullptr);
  EXPECT_NE(def_sl2, nullptr);
}

} // namespace
