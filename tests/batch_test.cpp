// The names the batch receive saves under: the first variable's name made safe for a file
// name (TI-82 tokens spelled out), the extension by model and kind, a number appended when
// the name is taken; what a receive brought, counted; that nothing found at a name, planted
// there while the file was written or saved by another batch, is followed or replaced; and
// that a batch ends before its first transfer when its folder takes no file, and at its
// first failed save.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "commands/commands.h"
#include "link/link.h"
#include "marqilproc.h"
#include "records.h"
#include "testutil.h"
#include "tools/batch.h"
#include "tools/tools.h"

namespace {

using recs::bytes;

TEST(SafeName, Table) {
  struct row { const char *raw; size_t n; int model; const char *want; bool program = false; };
  const row rows[] = {
      {"DEMO", 4, 5, "DEMO"},
      {"x/y", 3, 5, "x%2Fy"},
      {"..", 2, 5, "%2E%2E"},
      {"a b*", 4, 5, "a%20b%2A"},
      {"\xC1" "bc", 3, 5, "%C1bc"}, // θbc
      {"%-_", 3, 5, "%25%2D%5F"},    // the marks of escapes, numbers and kinds are escaped too
      {"", 0, 5, "var"},
      {"\x5D\x00", 2, 2, "L1"},
      {"\x5D\x05", 2, 2, "L6"},
      {"\x5C\x01", 2, 2, "MatB"},
      {"\x5E\x10", 2, 2, "Y1"},
      {"\x5E\x19", 2, 2, "Y0"},
      {"\x5E\x20", 2, 2, "X1T"},
      {"\x5E\x2B", 2, 2, "Y6T"},
      {"\x5E\x40", 2, 2, "r1"},
      {"\x5E\x45", 2, 2, "r6"},
      {"\x5E\x80", 2, 2, "Un"},
      {"\x5E\x81", 2, 2, "Vn"},
      {"\x5B", 1, 2, "theta"},
      {"\x72", 1, 2, "Ans"},
      {"\x60\x00", 2, 2, "Pic1"},
      {"\x61\x02", 2, 2, "GDB3"},
      {"\x5E\x7F", 2, 2, "%5E%7F"},  // no such equation
      {"A\x01", 2, 2, "A%01"},
      {"DEMO", 4, 2, "DEMO"},
      {"\x5D\x00", 2, 5, "%5D%00"}, // only the TI-82's names are tokens
      // A program's name is spelled so that --build reads it back into the same bytes.
      {"A\x5B", 2, 2, "Atheta", true},
      {"L1", 2, 2, "L1", true},
      {"\x5D\x00", 2, 2, "%5D%00", true},
      {"\x5E\x20", 2, 2, "%5E%20", true},
      {"\x5E\x40", 2, 2, "%5E%40", true},
      {"\x72", 1, 2, "%72", true},
      {"1AB", 3, 2, "%31AB", true},
      {"A\xC1", 2, 5, "A%C1", true},
      {"9a", 2, 5, "%39a", true},
      {"abc", 3, 5, "abc", true},
  };
  for (const row &r : rows)
    EXPECT_EQ(safename(std::string(r.raw, r.n), r.model, r.program), r.want) << r.want;
}

struct BatchName : ::testing::Test {
  recs::scratchdir dir;
  headless hd;
  tilink L;
};

TEST_F(BatchName, AfterTheFirstVariableWithANumberWhenTaken) {
  recs::variable(L, M_TI85, 0x12, "PROG", recs::pattern(7));
  recs::variable(L, M_TI85, 0x00, "X", recs::pattern(10));
  recs::eot(L, M_TI85);
  haul w = weigh(L.records(), L.ctype);
  EXPECT_EQ(w.vars, 2);
  EXPECT_FALSE(w.backup);
  EXPECT_EQ(w.first, 0u);
  EXPECT_EQ(varname(L.records(), w.first), "PROG");
  EXPECT_EQ(haulwords(w), "2 variables");
  EXPECT_EQ(batchpath(L.records(), L.ctype, ""), "PROG.85g");
  recs::writeall("PROG.85g", {1});
  EXPECT_EQ(batchpath(L.records(), L.ctype, ""), "PROG-2.85g");
  ASSERT_EQ(symlink("nowhere", "PROG-2.85g"), 0); // a dangling link takes its name too
  EXPECT_EQ(batchpath(L.records(), L.ctype, ""), "PROG-3.85g");
  ASSERT_EQ(mkdir("sub", 0777), 0);
  EXPECT_EQ(batchpath(L.records(), L.ctype, "sub"), "sub/PROG.85g");
  EXPECT_EQ(batchpath(L.records(), L.ctype, "sub/"), "sub/PROG.85g");

  std::string path;
  ASSERT_TRUE(savebatch("sub", L.records(), L.ctype, path));
  EXPECT_EQ(path, "sub/PROG.85g");
  bytes f = recs::readall(path);
  ASSERT_GT(f.size(), 57u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "**TI85**");
  ASSERT_TRUE(savebatch("sub", L.records(), L.ctype, path));
  EXPECT_EQ(path, "sub/PROG-2.85g");
}

TEST_F(BatchName, ModelAndKindGiveTheExtension) {
  L.ctype = 2;
  recs::variable(L, M_TI82, 0x01, std::string("\x5D\x01", 2), recs::pattern(12));
  recs::eot(L, M_TI82);
  EXPECT_EQ(batchpath(L.records(), L.ctype, ""), "L2.82g");
  EXPECT_EQ(haulwords(weigh(L.records(), L.ctype)), "1 variable");

  L.hl = 0;
  recs::backup(L, M_TI82, 10, 20, 30, 0x8000);
  recs::ack(L, M_TI82);
  recs::data(L, M_TI82, recs::pattern(10));
  haul w = weigh(L.records(), L.ctype);
  EXPECT_TRUE(w.backup);
  EXPECT_EQ(w.vars, 1);
  EXPECT_EQ(haulwords(w), "a backup");
  EXPECT_EQ(batchpath(L.records(), L.ctype, ""), "backup.82b");

  L.ctype = 5;
  L.hl = 0;
  recs::backup(L, M_TI85, 10, 20, 30, 0x8000);
  EXPECT_EQ(batchpath(L.records(), L.ctype, ""), "backup.85b");
}

// What is found at a name when the batch's file is about to be moved there, planted after the
// name was seen to be free: a link to a file outside the folder, a dangling link, another
// batch's file, a directory. None is followed or replaced: the file goes to the next free
// name, and the file outside stays as it was.
TEST_F(BatchName, WhatAppearsAtTheNameMeanwhileIsNeverReplaced) {
  struct row {
    const char *what;
    std::function<void(const std::string &)> plant; // at this path, relative to the folder
  };
  static std::function<void(const std::string &)> planting;
  static std::string plantdir;
  const row rows[] = {
      {"a link to a file outside", [](const std::string &p) { ASSERT_EQ(symlink("../outside", p.c_str()), 0); }},
      {"a dangling link", [](const std::string &p) { ASSERT_EQ(symlink("../nowhere", p.c_str()), 0); }},
      {"another batch's file", [](const std::string &p) { recs::writeall(p, {'O', 'T', 'H', 'E', 'R'}); }},
      {"a directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
  };
  recs::variable(L, M_TI85, 0x12, "PROG", recs::pattern(7));
  recs::eot(L, M_TI85);
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all("sub");
    ASSERT_EQ(mkdir("sub", 0777), 0);
    recs::writeall("outside", {'K', 'E', 'E', 'P'});
    planting = r.plant;
    plantdir = "sub/";
    // The plant comes between the look at the name and the move to it, each time once.
    std::string path;
    bool ok;
    {
      fakefiles files;
      files.onplace = [&files](int dirfd, int fd, const char *from, const char *to) {
        if (planting) {
          planting(plantdir + to);
          planting = nullptr;
        }
        return files.real.place(dirfd, fd, from, to);
      };
      ok = savebatch("sub", L.records(), L.ctype, path);
    }
    EXPECT_TRUE(ok) << screen();
    EXPECT_EQ(path, "sub/PROG-2.85g");
    EXPECT_EQ(recs::readall("outside"), (bytes{'K', 'E', 'E', 'P'}));
    bytes f = recs::readall("sub/PROG-2.85g");
    ASSERT_GT(f.size(), 8u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "**TI85**");
    struct stat st;
    ASSERT_EQ(lstat("sub/PROG.85g", &st), 0);
    if (std::string(r.what) == "another batch's file") EXPECT_EQ(recs::readall("sub/PROG.85g"), (bytes{'O', 'T', 'H', 'E', 'R'}));
    else EXPECT_FALSE(S_ISREG(st.st_mode));
    std::vector<std::string> in;
    for (auto &e : std::filesystem::directory_iterator("sub")) in.push_back(e.path().filename().string());
    std::sort(in.begin(), in.end());
    EXPECT_EQ(in, (std::vector<std::string>{"PROG-2.85g", "PROG.85g"})); // no temporary file left
  }
}

// A link planted at the name of the temporary file (a guess of its random part) is not
// followed: another name is made. (Only where the temporary file has a name: on a file
// system without files that have none.)
TEST_F(BatchName, ALinkAtTheTemporaryNameIsNotFollowed) {
  recs::variable(L, M_TI85, 0x12, "PROG", recs::pattern(7));
  recs::eot(L, M_TI85);
  ASSERT_EQ(mkdir("sub", 0777), 0);
  recs::writeall("outside", {'K', 'E', 'E', 'P'});
  static int made;
  made = 0;
  std::string path;
  bool ok;
  {
    fakefiles files;
    files.unnamed = false;
    files.oncreate = [&files](int dirfd, const char *name, mode_t mode) {
      if (made++ == 0) symlinkat("../outside", dirfd, name);
      return files.real.create(dirfd, name, mode);
    };
    ok = savebatch("sub", L.records(), L.ctype, path);
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(path, "sub/PROG.85g");
  EXPECT_EQ(made, 2);
  EXPECT_EQ(recs::readall("outside"), (bytes{'K', 'E', 'E', 'P'}));
}

// Keys for B: the B, then none; should B go on receiving after a failure, the wait that
// follows it is broken off (as both Shift keys would) so that the test ends either way.
struct typeb : keysource {
  bool typed = false, failed = false;
  long samples = 0;
  void pump(bool wait) override {
    if (keywaiting()) return;
    if (!typed) return typed = true, keypush('b');
    if (wait) throw scriptend{};
    if (++samples % 256) return;
    int f = lastrowof("Can't");
    if (f) failed = true;
    if (failed && (!f || lastrowof("Waiting...") > f)) breakpush();
  }
  bool polls() const override { return true; }
};

// B checks that the current directory takes a new file before it receives anything, and
// ends at its first save that fails.
TEST(BKey, EndsBeforeItsFirstTransferOrAtItsFirstFailedSave) {
  static int fault;
  struct row {
    const char *what;
    std::function<void(fakefiles &)> arm;
    const char *said;
    bool transfers; // a transfer comes before the failure
  };
  const row rows[] = {
      {"the directory was removed", [](fakefiles &) { mkdir("gone", 0777), (void)!chdir("gone"), rmdir("../gone"); },
       " Can't save files in this directory: No such file or directory.", false},
      {"no room for a new file",
       [](fakefiles &f) { fault = ENOSPC, f.oncreate = [](int, const char *, mode_t) { return errno = fault, -1; }; },
       " Can't save files in this directory: No space left on device.", false},
      {"the disk fills up",
       [](fakefiles &f) { fault = ENOSPC, f.onwrite = [](const void *, size_t, FILE *) -> size_t { return errno = fault, 0; }; },
       " Can't write file A.85g: No space left on device.", true},
      {"the move into place fails",
       [](fakefiles &f) { fault = EIO, f.onplace = [](int, int, const char *, const char *) { return errno = fault, -1; }; },
       " Can't write file A.85g: Input/output error.", true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    recs::scratchdir dir;
    headless hd;
    int st;
    {
      fakefiles files;
      r.arm(files);
      typeb keys;
      st = runprogram(keys, {"--sim"});
    }
    setkeys(&hd.keys);
    EXPECT_EQ(st, -1);
    std::string s = screen();
    int y = lastrowof(r.said);
    ASSERT_NE(y, 0) << s;
    for (int below = y + 1; below <= 23; below++) EXPECT_EQ(trimmed(below), "") << s; // B ended there
    if (!r.transfers) {
      EXPECT_EQ(count(s, "Waiting..."), 0u) << s;
    }
    EXPECT_FALSE(shows("User break.")) << s;
    if (chdir(dir.path.c_str()) != 0) ADD_FAILURE();
    std::vector<std::string> left;
    for (auto &n : dir.names()) left.push_back(n);
    EXPECT_EQ(left, std::vector<std::string>{}); // nothing saved, no temporary file
  }
}

// --batch checks its folder in the same way before it receives anything.
TEST(BatchScript, AFolderThatTakesNoFileEndsItBeforeTheTransfer) {
  recs::scratchdir dir;
  ASSERT_EQ(mkdir("d", 0777), 0);
  static int fault;
  for (int e : {ENOSPC, EROFS, EDQUOT}) {
    SCOPED_TRACE(strerror(e));
    fault = e;
    int st;
    {
      fakefiles files;
      files.oncreate = [](int, const char *, mode_t) { return errno = fault, -1; };
      int saved = dup(2);
      int err = open("err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(err, 2);
      close(err);
      const char *argv[] = {"marqil", "--sim", "--batch=d"};
      st = runscript(3, const_cast<char **>(argv));
      dup2(saved, 2);
      close(saved);
    }
    EXPECT_EQ(st, 1);
    bytes said = recs::readall("err");
    EXPECT_EQ(std::string(said.begin(), said.end()), std::string("marqil: Can't save files in d: ") + strerror(e) + ".\n");
    EXPECT_TRUE(std::filesystem::is_empty("d"));
  }
}

// Two batches into one folder at once, each with its own calculator: every file either says
// it saved is there, under a name of its own, and holds a group file; none was lost to the
// other.
TEST(BatchScript, TwoBatchesIntoOneFolderLoseNothing) {
  recs::scratchdir dir;
  ASSERT_EQ(mkdir("d", 0777), 0);
  enum { EACH = 10 };
  const std::regex line("marqil: Received .* into (d/[^ ]+)\\.");
  auto reported = [&](const std::string &errfile) {
    std::vector<std::string> paths;
    std::ifstream f(errfile);
    std::string l;
    std::smatch m;
    while (std::getline(f, l))
      if (std::regex_match(l, m, line)) paths.push_back(m[1]);
    return paths;
  };
  int e1 = open("e1", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int e2 = open("e2", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  marqilproc a({"--sim", "--batch=d"}, -1, e1), b({"--sim", "--batch=d"}, -1, e2);
  close(e1), close(e2);
  EXPECT_TRUE(waitfor([&] { return reported("e1").size() >= EACH && reported("e2").size() >= EACH; }));
  a.signal(SIGTERM), b.signal(SIGTERM);
  EXPECT_EQ(a.wait(), 128 + SIGTERM);
  EXPECT_EQ(b.wait(), 128 + SIGTERM);
  std::vector<std::string> all = reported("e1"), two = reported("e2");
  all.insert(all.end(), two.begin(), two.end());
  std::set<std::string> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), all.size()) << "a name reported saved twice";
  std::set<std::string> there;
  for (auto &e : std::filesystem::directory_iterator("d")) there.insert("d/" + e.path().filename().string());
  EXPECT_EQ(there, unique);
  for (auto &p : unique) {
    bytes f = recs::readall(p);
    EXPECT_TRUE(f.size() > 8 && std::string(f.begin(), f.begin() + 8) == "**TI85**") << p;
  }
}

TEST_F(BatchName, AFileThatCannotBeWrittenIsReported) {
  recs::variable(L, M_TI85, 0x12, "PROG", recs::pattern(7));
  recs::eot(L, M_TI85);
  recs::writeall("plain", {1}); // a file where a directory should be: nothing opens under it
  std::string path;
  EXPECT_FALSE(savebatch("plain", L.records(), L.ctype, path));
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
