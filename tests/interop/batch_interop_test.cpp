// The B key against the virtual calculator: transfer after transfer, each saved into a new
// file named after its first variable, until the break; libtifiles reads every file back as
// the calculator's memory.
#include <gtest/gtest.h>

// The library's headers use C's restrict, which C++ spells __restrict.
#define restrict __restrict
#include <tifiles.h>
#undef restrict

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "records.h"
#include "testutil.h"
#include "tools/batch.h"

namespace {

using recs::bytes;

// Types B, then (once the directory holds `files` saved files) holds both Shift keys; the
// keys end after that.
struct breakafter : keysource {
  size_t files;
  bool typed = false, broke = false;
  long samples = 0;
  explicit breakafter(size_t n) : files(n) {}
  static size_t saved() {
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator("."))
      if (e.path().filename().string()[0] != '.') n++;
    return n;
  }
  void pump(bool wait) override {
    if (keywaiting()) return;
    if (!typed) return typed = true, keypush('b');
    // Counting the files costs a directory read: once every so many samples (a transfer
    // takes hundreds of thousands).
    if (!broke && ++samples % 256 == 0 && saved() >= files) broke = true, breakpush();
    if (wait) throw scriptend{};
  }
  bool polls() const override { return true; }
};

struct BatchInterop : ::testing::Test {
  static void SetUpTestSuite() { tifiles_library_init(); }
  static void TearDownTestSuite() { tifiles_library_exit(); }
  recs::scratchdir dir;
  headless hd;
};

void expectmemory(const std::string &path, CalcModel model, const vcalc &c) {
  EXPECT_TRUE(tifiles_file_is_regular(path.c_str())) << path;
  FileContent *fc = tifiles_content_create_regular(model);
  ASSERT_NE(fc, nullptr);
  ASSERT_EQ(tifiles_file_read_regular(path.c_str(), fc), 0) << path;
  EXPECT_EQ(fc->checksum, fc->stored_checksum) << path;
  ASSERT_EQ(fc->num_entries, c.vars.size()) << path;
  for (size_t i = 0; i < c.vars.size(); i++) {
    const vvar &v = c.vars[i];
    VarEntry *e = fc->entries[i];
    bytes nm = c.name(v);
    EXPECT_EQ(bytes(e->name, e->name + strlen(e->name)), nm) << path << " " << i;
    EXPECT_EQ(e->type, v.type()) << path << " " << i;
    EXPECT_EQ(bytes(e->data, e->data + e->size), v.data) << path << " " << i;
  }
  tifiles_content_delete_regular(fc);
}

TEST_F(BatchInterop, ThreeTransfersGiveThreeFilesThatLibtifilesReads) {
  struct row { const char *arg; CalcModel model; std::vector<std::string> names; };
  for (const row &r : {row{"--sim", CALC_TI85, {"A.85g", "A-2.85g", "A-3.85g"}},
                       row{"--sim=82", CALC_TI82, {"A.82g", "A-2.82g", "A-3.82g"}}}) {
    SCOPED_TRACE(r.arg);
    for (auto &n : dir.names()) std::filesystem::remove(n);
    breakafter keys(3);
    tilink L;
    EXPECT_EQ(runprogram(L, keys, {r.arg}), -1);
    setkeys(&hd.keys);
    vcalc *c = simcalc(L);
    ASSERT_NE(c, nullptr);
    std::vector<std::string> got = dir.names();
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = r.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want); // no fourth file, however far the cut transfer had come, and no leftovers
    for (const std::string &n : r.names) expectmemory(n, r.model, *c);
    // Each file its own line; the last one is still on the screen.
    ASSERT_NE(rowof(" Received 5 variables into " + r.names.back() + "."), 0) << screen();
    EXPECT_EQ(rowof("not implemented"), 0); // (the mode's first line has scrolled away by now)
    // The break ends it, as any wait on the link: its message, then " Ready.".
    int ub = lastrowof(" User break.");
    ASSERT_NE(ub, 0);
    EXPECT_EQ(lastrowof(" Ready."), ub + 2);
  }
}

TEST_F(BatchInterop, ABackupIsSavedAsABackupFile) {
  breakafter keys(2);
  EXPECT_EQ(runprogram(keys, {"--sim", "--sim-send=backup"}), -1);
  setkeys(&hd.keys);
  std::vector<std::string> got = dir.names();
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got, (std::vector<std::string>{"backup-2.85b", "backup.85b"}));
  for (const std::string &n : got) {
    EXPECT_TRUE(tifiles_file_is_backup(n.c_str())) << n;
    BackupContent *bc = tifiles_content_create_backup(CALC_TI85);
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(tifiles_file_read_backup(n.c_str(), bc), 0) << n;
    EXPECT_EQ(bc->checksum, bc->stored_checksum) << n;
    tifiles_content_delete_backup(bc);
  }
  EXPECT_NE(rowof(" Received a backup into backup.85b."), 0);
}

} // namespace
