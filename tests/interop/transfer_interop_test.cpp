// Transfers checked against libtifiles as the independent writer and reader: group files
// and backups that libtifiles writes are sent with X to the virtual calculator and arrive
// whole; what R then brings back from the calculator, saved, reads back in libtifiles as
// the very variables (or backup) it wrote.
#include <gtest/gtest.h>

// The library's headers use C's restrict, which C++ spells __restrict.
#define restrict __restrict
#include <tifiles.h>
#undef restrict

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "console/headless.h"
#include "cable/simcable.h"
#include "vcalc/vcalc.h"
#include "records.h"
#include "interop/tigroup.h"
#include "link/link.h"
#include "options.h"
#include "testutil.h"
#include "tibackup.h"

namespace {

using recs::bytes;

using var = tivar;

bytes counted(size_t n, uint8_t first) {
  bytes b = recs::pattern(n + 2, first);
  b[0] = static_cast<uint8_t>(n), b[1] = static_cast<uint8_t>(n >> 8);
  return b;
}

// TI-85 types: 0x00 real (10 bytes), 0x01 complex (20), 0x04 list, 0x06 matrix (rows and
// columns, then 10 bytes each), 0x0C string, 0x12 program.
const std::vector<var> vars85 = {
    {"X", 0x00, {0x00, 0x00, 0xFC, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}},
    {"Z", 0x01, recs::pattern(20, 40)},
    {"LIST1", 0x04, [] { bytes b = recs::pattern(2 + 4 * 10, 9); b[0] = 4, b[1] = 0; return b; }()},
    {"MAT", 0x06, [] { bytes b = recs::pattern(2 + 2 * 3 * 10, 1); b[0] = 2, b[1] = 3; return b; }()},
    {"GREETING", 0x0C, {5, 0, 'H', 'e', 'l', 'l', 'o'}},
    {"PROG", 0x12, counted(700, 3)},
};
// TI-82 types: 0x00 real (9 bytes), 0x01 list, 0x02 matrix, 0x03 function, 0x05 program,
// 0x07 picture; names are tokens (L1 is 0x5D 0x00, [A] 0x5C 0x00, Y1 0x5E 0x10, Pic1 0x60 0x00).
const std::vector<var> vars82 = {
    {"A", 0x00, {0x00, 0x80, 0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x98}},
    {"\x5D", 0x01, [] { bytes b = recs::pattern(2 + 3 * 9, 4); b[0] = 3, b[1] = 0; return b; }()},
    {"\x5C", 0x02, [] { bytes b = recs::pattern(2 + 2 * 2 * 9, 7); b[0] = 2, b[1] = 2; return b; }()},
    {"\x5E\x10", 0x03, {2, 0, 0xC2, 0x58}},
    {"PRGM1234", 0x05, counted(500, 77)},
    {"\x60", 0x07, counted(756, 2)},
};

struct TransferInterop : ::testing::Test {
  static void SetUpTestSuite() { tifiles_library_init(); }
  static void TearDownTestSuite() { tifiles_library_exit(); }
  recs::scratchdir dir;
  headless hd;
  std::unique_ptr<guardedline> line;
  std::unique_ptr<screenlink> link; // the PC's, made afresh with each calculator
  options opt;                      // the program's options: none given
  vcalc *calc = nullptr;

  void TearDown() override { link.reset(); }
  void plug(int model, bool empty) {
    link.reset();
    auto c = std::make_unique<vcalc>(model);
    if (empty) c->clear();
    calc = c.get();
    line = std::make_unique<guardedline>(std::move(c), 50000000);
    link = std::make_unique<screenlink>(*line);
    link->release();
  }
  void keys(const std::string &k) {
    hd.keys.script = k;
    hd.keys.pos = 0;
  }
  // X, as the user types it.
  void xmit(const std::string &path) {
    keys(path + "\r");
    cmdenv e{*link, opt};
    cmd_xmit(e);
    EXPECT_NE(screentext().find(" Data transfered successfully."), std::string::npos) << screentext();
  }
  // R, saved under this name.
  void receive(const std::string &path) {
    keys(path + "\r");
    cmdenv e{*link, opt};
    cmd_recv(e);
    EXPECT_NE(screentext().find("Done!"), std::string::npos) << screentext();
  }
};

std::string namestr(const vcalc &c, const vvar &v) {
  bytes n = c.name(v);
  return std::string(n.begin(), n.end());
}

void expectsame(const std::vector<var> &got, const std::vector<var> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].type, want[i].type);
    EXPECT_EQ(got[i].data, want[i].data);
  }
}

struct groupcase {
  int model;
  CalcModel cm;
  const char *file;
  const std::vector<var> *vars;
};

TEST_F(TransferInterop, GroupsWrittenByLibtifilesGoToTheCalculatorAndComeBack) {
  for (const groupcase &g : {groupcase{85, CALC_TI85, "lib.85g", &vars85}, groupcase{82, CALC_TI82, "lib.82g", &vars82}}) {
    SCOPED_TRACE(g.file);
    plug(g.model, true);
    writegroup(g.file, g.cm, *g.vars);
    xmit(g.file);
    std::vector<var> arrived;
    for (const vvar &v : calc->vars) arrived.push_back({namestr(*calc, v), v.type(), v.data});
    expectsame(arrived, *g.vars);
    // And R brings back the same variables, in a file that libtifiles reads.
    std::string back = std::string("back.") + (g.model == 85 ? "85g" : "82g");
    receive(back);
    expectsame(readgroup(back, g.cm), *g.vars);
  }
}

TEST_F(TransferInterop, TheCalculatorsOwnMemoryReadsBackInLibtifiles) {
  for (int model : {85, 82}) {
    SCOPED_TRACE(model);
    plug(model, false);
    std::string path = model == 85 ? "demo.85g" : "demo.82g";
    receive(path);
    std::vector<var> want;
    for (const vvar &v : calc->vars) want.push_back({namestr(*calc, v), v.type(), v.data});
    ASSERT_GE(want.size(), 5u);
    expectsame(readgroup(path, model == 85 ? CALC_TI85 : CALC_TI82), want);
  }
}

void writebackup(const std::string &path, CalcModel model, const bk &b) {
  BackupContent *c = backupcontent(model, b);
  ASSERT_NE(c, nullptr);
  strcpy(c->comment, "backup by libtifiles");
  ASSERT_EQ(tifiles_file_write_backup(path.c_str(), c), 0);
  tifiles_content_delete_backup(c);
}

bk readbackup(const std::string &path, CalcModel model) {
  bk b{};
  BackupContent *c = tifiles_content_create_backup(model);
  EXPECT_NE(c, nullptr);
  if (!c) return b;
  EXPECT_TRUE(tifiles_file_is_backup(path.c_str())) << path;
  EXPECT_EQ(tifiles_file_read_backup(path.c_str(), c), 0) << path;
  EXPECT_EQ(c->checksum, c->stored_checksum) << path;
  b = frombackup(c);
  tifiles_content_delete_backup(c);
  return b;
}

void expectsame(const bk &got, const bk &want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.addr, want.addr);
  for (int i = 0; i < 3; i++) EXPECT_EQ(got.part[i], want.part[i]) << "part " << i + 1;
}

TEST_F(TransferInterop, BackupsMakeTheSameRoundTrip) {
  struct row { int model; CalcModel cm; const char *file; bk b; };
  const row rows[] = {
      {85, CALC_TI85, "lib.85b", {0x1D, 0x8BF7, {recs::pattern(1000, 1), recs::pattern(300, 2), recs::pattern(77, 3)}}},
      {82, CALC_TI82, "lib.82b", {0x0F, 0x9D0A, {recs::pattern(900, 4), recs::pattern(5, 5), recs::pattern(600, 6)}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.file);
    conreset();
    plug(r.model, true);
    writebackup(r.file, r.cm, r.b);
    xmit(r.file);
    ASSERT_TRUE(calc->hasbackup);
    EXPECT_EQ(calc->backup.hdr[2], r.b.type);
    EXPECT_EQ(calc->backup.hdr[7] | calc->backup.hdr[8] << 8, r.b.addr);
    for (int i = 0; i < 3; i++) EXPECT_EQ(calc->backup.part[i], r.b.part[i]) << i;
    // No end of transmission follows a backup.
    EXPECT_EQ(calc->log.back().cmd, C_ACK);
    EXPECT_TRUE(calc->log.back().out);

    calc->sendbackup = true;
    std::string back = std::string("back.") + (r.model == 85 ? "85b" : "82b");
    receive(back);
    expectsame(readbackup(back, r.cm), r.b);
  }
  // The backup the calculator makes of its own memory reads back too.
  for (int model : {85, 82}) {
    SCOPED_TRACE(model);
    plug(model, false);
    calc->sendbackup = true;
    std::string path = model == 85 ? "own.85b" : "own.82b";
    receive(path);
    vbackup v = calc->makebackup();
    bk want{v.hdr[2], static_cast<uint16_t>(v.hdr[7] | v.hdr[8] << 8), {v.part[0], v.part[1], v.part[2]}};
    expectsame(readbackup(path, model == 85 ? CALC_TI85 : CALC_TI82), want);
  }
}

} // namespace
