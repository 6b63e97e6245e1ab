// The names the batch receive saves under: the first variable's name made safe for a file
// name (TI-82 tokens spelled out), the extension by model and kind, a number appended when
// the name is taken; and what a receive brought, counted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "records.h"
#include "testutil.h"
#include "tools/batch.h"

namespace {

using recs::bytes;

TEST(SafeName, Table) {
  struct row { const char *raw; size_t n; int model; const char *want; };
  const row rows[] = {
      {"DEMO", 4, 5, "DEMO"},
      {"x/y", 3, 5, "x_y"},
      {"..", 2, 5, "__"},
      {"a b*", 4, 5, "a_b_"},
      {"\xC1" "bc", 3, 5, "_bc"},
      {"", 0, 5, "var"},
      {"\x5D\x00", 2, 2, "L1"},
      {"\x5D\x05", 2, 2, "L6"},
      {"\x5C\x01", 2, 2, "MatB"},
      {"\x5E\x10", 2, 2, "Y1"},
      {"\x5E\x19", 2, 2, "Y0"},
      {"\x60\x00", 2, 2, "Pic1"},
      {"\x61\x02", 2, 2, "GDB3"},
      {"\x5E\x80", 2, 2, "__"},
      {"DEMO", 4, 2, "DEMO"},
      {"\x5D\x00", 2, 5, "__"}, // only the TI-82's names are tokens
  };
  for (const row &r : rows) EXPECT_EQ(safename(std::string(r.raw, r.n), r.model), r.want) << r.want;
}

struct BatchName : ::testing::Test {
  recs::scratchdir dir;
  headless hd;
  void SetUp() override { resetglobals(); }
};

TEST_F(BatchName, AfterTheFirstVariableWithANumberWhenTaken) {
  recs::variable(M_TI85, 0x12, "PROG", recs::pattern(7));
  recs::variable(M_TI85, 0x00, "X", recs::pattern(10));
  recs::eot(M_TI85);
  haul w = weigh();
  EXPECT_EQ(w.vars, 2);
  EXPECT_FALSE(w.backup);
  EXPECT_EQ(w.first, 0u);
  EXPECT_EQ(varname(w.first), "PROG");
  EXPECT_EQ(haulwords(w), "2 variables");
  EXPECT_EQ(batchpath(""), "PROG.85g");
  recs::writeall("PROG.85g", {1});
  EXPECT_EQ(batchpath(""), "PROG-2.85g");
  ASSERT_EQ(symlink("nowhere", "PROG-2.85g"), 0); // a dangling link takes its name too
  EXPECT_EQ(batchpath(""), "PROG-3.85g");
  ASSERT_EQ(mkdir("sub", 0777), 0);
  EXPECT_EQ(batchpath("sub"), "sub/PROG.85g");
  EXPECT_EQ(batchpath("sub/"), "sub/PROG.85g");

  std::string path;
  ASSERT_TRUE(savebatch("sub", path));
  EXPECT_EQ(path, "sub/PROG.85g");
  bytes f = recs::readall(path);
  ASSERT_GT(f.size(), 57u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "**TI85**");
  ASSERT_TRUE(savebatch("sub", path));
  EXPECT_EQ(path, "sub/PROG-2.85g");
}

TEST_F(BatchName, ModelAndKindGiveTheExtension) {
  ctype = 2;
  recs::variable(M_TI82, 0x01, std::string("\x5D\x01", 2), recs::pattern(12));
  recs::eot(M_TI82);
  EXPECT_EQ(batchpath(""), "L2.82g");
  EXPECT_EQ(haulwords(weigh()), "1 variable");

  hl = 0;
  recs::backup(M_TI82, 10, 20, 30, 0x8000);
  recs::ack(M_TI82);
  recs::data(M_TI82, recs::pattern(10));
  haul w = weigh();
  EXPECT_TRUE(w.backup);
  EXPECT_EQ(w.vars, 1);
  EXPECT_EQ(haulwords(w), "a backup");
  EXPECT_EQ(batchpath(""), "backup.82b");

  ctype = 5;
  hl = 0;
  recs::backup(M_TI85, 10, 20, 30, 0x8000);
  EXPECT_EQ(batchpath(""), "backup.85b");
}

TEST_F(BatchName, AFileThatCannotBeWrittenIsReported) {
  recs::variable(M_TI85, 0x12, "PROG", recs::pattern(7));
  recs::eot(M_TI85);
  recs::writeall("plain", {1}); // a file where a directory should be: nothing opens under it
  std::string path;
  EXPECT_FALSE(savebatch("plain", path));
  EXPECT_EQ(path, "plain/PROG.85g");
  EXPECT_NE(rowof(" Can't open file plain/PROG.85g: Not a directory."), 0);
  EXPECT_EQ(dir.names().size(), 1u);
}

} // namespace

namespace {

TEST(BKey, ItsLineThenWaitsForATransferUntilTheBreak) {
  recs::scratchdir dir;
  session s("b\x03");
  int y = rowof(" Batch Super-Receive Mode - Press both SHIFT keys (Ctrl-C) to Terminate.");
  ASSERT_NE(y, 0);
  EXPECT_EQ(rowof("not implemented"), 0);
  EXPECT_EQ(trimmed(y + 2), "Waiting...");
  EXPECT_EQ(trimmed(y + 3), "           User break."); // "\n" keeps the column, as after R
  EXPECT_EQ(trimmed(y + 5), " Ready.");
  EXPECT_TRUE(dir.names().empty()); // broken before anything came: nothing saved
}

} // namespace
