// The state a run begins with: a test's file calls end with the installer that holds them,
// and a run of the program keeps the ones the test installed for it; a fresh link starts as
// the program starts, and two links share nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cable/twowire.h"
#include "commands/commands.h"
#include "fakeline.h"
#include "link/link.h"
#include "options.h"
#include "output.h"
#include "records.h"
#include "testutil.h"
#include "tools/tools.h"

namespace {

size_t nospace(const void *, size_t, FILE *) { return errno = ENOSPC, 0; }

// Saves "abc" to name through a target; what its error() said at the end.
int saveabc(const std::string &name) {
  std::unique_ptr<target> t = openfile(name.c_str());
  if (!t) return errno;
  t->write("abc", 3);
  int err = t->error();
  t->close();
  return err;
}

TEST(FileSeam, LeavesNoFileCallOfATestBehind) {
  recs::scratchdir dir;
  {
    fakefiles full; // a test's file calls, up to the end of its scope
    full.onwrite = nospace;
  }
  EXPECT_EQ(saveabc("a.85g"), 0);
  recs::bytes want{'a', 'b', 'c'};
  EXPECT_EQ(recs::readall("a.85g"), want);
}

TEST(AProgramRun, KeepsTheFileCallsTheTestInstalled) {
  recs::scratchdir dir;
  fakefiles full;
  full.onwrite = nospace;
  {
    headless hd("");
    runprogram({"--sim"});
  }
  EXPECT_EQ(saveabc("a.85g"), ENOSPC);
  {
    session s("");
    EXPECT_EQ(saveabc("b.85g"), ENOSPC);
  }
}

TEST(ALink, StartsAsTheProgramStarts) {
  tilink L;
  EXPECT_EQ(L.ctype, 5);
  EXPECT_EQ(&L.inuse(), &TI85);
  EXPECT_EQ(L.hl, 0);
  EXPECT_EQ(L.last, 0);
  EXPECT_EQ(wireof(L).zcnt, 10000);
  size_t set = 0;
  for (uint8_t b : L.h) set += b != 0;
  EXPECT_EQ(set, 0u);
  EXPECT_EQ(L.records().hl, 0u);
  EXPECT_EQ(L.records().cap, static_cast<size_t>(HSIZE));
  EXPECT_EQ(L.pace, FAR_UNWATCHED);
  EXPECT_EQ(L.observer, &L.quiet); // its own silent one
  EXPECT_EQ(L.stop.keys, nullptr);
  EXPECT_EQ(L.stop.signal, nullptr);
  EXPECT_EQ(L.stop.limitms, 0);
  EXPECT_FALSE(L.stop.lostbreaks);
  EXPECT_EQ(L.stop.check(), 0);
  EXPECT_EQ(L.lostwhy(), "");
  // What a receive and a send report before anything went wrong.
  recvreport r;
  EXPECT_EQ(r.how, recvreport::DONE);
  EXPECT_FALSE(r.toobig);
  EXPECT_EQ(r.badsums, 0);
  EXPECT_TRUE(r.leftout.empty());
  sendresult sr;
  EXPECT_EQ(sr.how, sendresult::SENT);
  EXPECT_EQ(sr.vars, 0);
  hdrread hr;
  EXPECT_TRUE(hr.sumok);
  EXPECT_FALSE(hr.full);
  // The options and the port the program starts with.
  options o;
  cmdenv e{L, o};
  EXPECT_EQ(e.port, 0x3F8);
  EXPECT_EQ(o.sim, 0);
  EXPECT_EQ(o.pngscale, 4);
  EXPECT_NE(def_sl1, nullptr);
  EXPECT_NE(def_sl2, nullptr);
}

// What one link is told and holds stays its own: its buffer, model, pace, zero count, stop
// and observer.
TEST(ALink, SharesNothingWithAnother) {
  struct heard : linkobserver {
    std::string all;
    void said(const std::string &t) override { all += t; }
  };
  peerline ca, cb;
  tilink A(ca), B(cb);
  heard ha, hb;
  A.observer = &ha;
  B.observer = &hb;
  EXPECT_NE(&A.transport(), &B.transport());

  A.ctype = 2, A.hl = 40, A.last = 36, A.h[5] = 0x77, A.pace = FAR_STEADY;
  wireof(A).zcnt = 3;
  EXPECT_EQ(B.ctype, 5);
  EXPECT_EQ(B.hl, 0);
  EXPECT_EQ(B.last, 0);
  EXPECT_EQ(B.h[5], 0);
  EXPECT_EQ(B.pace, FAR_UNWATCHED);
  EXPECT_EQ(wireof(B).zcnt, 10000);

  // Each one's trace goes to its own observer.
  B.ctype = 2;
  B.sendack(C_ACK);
  EXPECT_EQ(hb.all, "< 256>");
  EXPECT_EQ(ha.all, "");
  EXPECT_EQ(cb.rx, (std::vector<uint8_t>{2, C_ACK, 0, 0}));
  EXPECT_TRUE(ca.rx.empty());

  // A stop on one ends its waits alone.
  A.pace = FAR_UNWATCHED;
  A.stop.keys = [] { return true; };
  ca.tx = {0x11};
  cb.tx = {0x22};
  try {
    A.recvbyt();
    ADD_FAILURE() << "no break";
  } catch (linebreak &b) {
    EXPECT_EQ(b.kind, BREAK_USER);
  }
  EXPECT_EQ(B.recvbyt(), 0x22);
  EXPECT_EQ(ca.reads, 0); // stopped before its first look at the lines
  EXPECT_EQ(ca.tx.size(), 1u);
  EXPECT_EQ(hb.all, "< 256>"); // the break was told to A's observer alone
  EXPECT_NE(ha.all.find("User break."), std::string::npos) << ha.all;
}

} // namespace
