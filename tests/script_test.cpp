// How the transfers for scripts judge a receive from its report: what may be saved, and the
// words that say why not.
#include <gtest/gtest.h>

#include "commands/script.h"

namespace {

// Feeds hand-built reports to checkrecv, so no link or calculator is involved. An outcome other
// than DONE gives BROKEN with the report's own words, even when 4 bad checksums and a left-out B
// are also recorded; after DONE, either kind of damage gives DAMAGED.
TEST(ScriptReceive, TheReportDecidesWhatMayBeSaved) {
  struct reportcase {
    const char *what;
    recvreport r;
    recvcheck::verdict how;
    // Compared exactly: a final full stop in the report's words is dropped, an escape byte in a
    // name becomes '?', and "left out" has its capital only when it opens the text.
    std::string why;
  };
  auto report = [](recvreport::outcome how, int badsums, std::vector<std::string> leftout, std::string why) {
    recvreport r;
    r.how = how, r.badsums = badsums, r.leftout = std::move(leftout), r.why = std::move(why);
    return r;
  };
  // The clean case is a default-constructed report, so recvreport's initial values must themselves
  // judge as EXACT.
  const reportcase cases[] = {
      {"a clean transfer", {}, recvcheck::EXACT, ""},
      {"one failed checksum", report(recvreport::DONE, 1, {}, ""), recvcheck::DAMAGED, "1 packet failed the checksum"},
      {"three failed checksums", report(recvreport::DONE, 3, {}, ""), recvcheck::DAMAGED, "3 packets failed the checksum"},
      {"a variable left out", report(recvreport::DONE, 0, {"B"}, ""), recvcheck::DAMAGED,
       "Left out B (under another machine id)"},
      {"both", report(recvreport::DONE, 2, {"B", "C"}, ""), recvcheck::DAMAGED,
       "2 packets failed the checksum; left out B, C (under another machine id)"},
      {"a hostile name", report(recvreport::DONE, 0, {"X\x1b[2J"}, ""), recvcheck::DAMAGED,
       "Left out X?[2J (under another machine id)"},
      {"out of step", report(recvreport::OUTOFSTEP, 0, {}, "The calculator began again mid-transfer."),
       recvcheck::BROKEN, "The calculator began again mid-transfer"},
      {"given up, damaged as well", report(recvreport::GAVEUP, 4, {"B"}, "The calculator gave up"),
       recvcheck::BROKEN, "The calculator gave up"},
      {"an unknown model, no words", report(recvreport::BADMODEL, 0, {}, ""), recvcheck::BROKEN,
       "The transfer did not end as a transfer ends"},
  };
  // EXPECT lets the remaining cases run after a mismatch, with what naming the one that failed.
  for (auto &c : cases) {
    recvcheck got = checkrecv(c.r);
    EXPECT_EQ(got.how, c.how) << c.what;
    EXPECT_EQ(got.why, c.why) << c.what;
  }
}

} // namespace
