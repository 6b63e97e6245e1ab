// Group files written by savefile from buffers of TI-85 and TI-82 variables and backups,
// read back with libtifiles: the model, the kind of file, the checksum and every
// variable's name, type, size and data must be what the buffer held.
#include <gtest/gtest.h>

// The library's headers use C's restrict, which C++ spells __restrict.
#define restrict __restrict
#include <tifiles.h>
#undef restrict

#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/headless.h"
#include "data/groupfile.h"
#include "link/link.h"
#include "records.h"
#include "tools/tools.h"

namespace {

using recs::bytes;

struct var {
  std::string name;
  uint8_t type;
  bytes data;
};

struct Interop : ::testing::Test {
  static void SetUpTestSuite() { tifiles_library_init(); }
  static void TearDownTestSuite() { tifiles_library_exit(); }
  recs::scratchdir dir;
};

// Writes a group file from the link's buffer with savefile, as the save prompt would.
std::string write(const tilink &L, const char *name, int mode, uint16_t start) {
  headless hd;
  std::unique_ptr<target> t = openfile(name);
  EXPECT_NE(t, nullptr);
  if (t) {
    cprintf("%s", savefile(*t, L.records(), L.ctype, mode, start).c_str());
    EXPECT_TRUE(t->close());
  }
  return name;
}

// Records of each variable as a calculator sends them; returns the first header.
uint16_t fill(tilink &L, uint8_t id, const std::vector<var> &vars) {
  uint16_t first = L.hl;
  for (auto &v : vars) recs::variable(L, id, v.type, v.name, v.data);
  recs::eot(L, id);
  recs::ack(L, id);
  return first;
}

// The checksum libtifiles computes over the data section, against the stored one.
void expectchecksum(const std::string &path) {
  bytes f = recs::readall(path);
  ASSERT_GE(f.size(), 57u);
  uint16_t len = recs::word(f, 53);
  ASSERT_EQ(f.size(), 55u + len + 2);
  EXPECT_EQ(tifiles_checksum(f.data() + 55, len), recs::word(f, 55 + len)) << path;
}

void expectregular(const std::string &path, CalcModel model, const std::vector<var> &vars) {
  EXPECT_EQ(tifiles_file_get_model(path.c_str()), model) << path;
  EXPECT_TRUE(tifiles_file_is_ti(path.c_str())) << path;
  EXPECT_TRUE(tifiles_file_is_regular(path.c_str())) << path;
  EXPECT_FALSE(tifiles_file_is_backup(path.c_str())) << path;
  expectchecksum(path);
  FileContent *c = tifiles_content_create_regular(model);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(tifiles_file_read_regular(path.c_str(), c), 0) << path;
  EXPECT_EQ(c->model, model);
  EXPECT_EQ(c->checksum, c->stored_checksum) << path;
  ASSERT_EQ(c->num_entries, vars.size()) << path;
  for (size_t i = 0; i < vars.size(); i++) {
    VarEntry *e = c->entries[i];
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->name), vars[i].name) << path << " " << i;
    EXPECT_EQ(e->type, vars[i].type) << path << " " << i;
    ASSERT_EQ(e->size, vars[i].data.size()) << path << " " << i;
    EXPECT_EQ(bytes(e->data, e->data + e->size), vars[i].data) << path << " " << i;
  }
  tifiles_content_delete_regular(c);
}

struct groupcase {
  const char *file;
  uint8_t id; // the calculator's machine id; ctype is its model
  CalcModel model;
  std::vector<var> vars;
};

// TI-85 type bytes: 0x00 real, 0x04 list, 0x0C string, 0x12 program; TI-82: 0x00 real,
// 0x01 list, 0x02 matrix, 0x05 program.
const groupcase groups[] = {
    {"one85.85n", 0x85, CALC_TI85, {{"X", 0x00, recs::pattern(10, 1)}}},
    {"eight85.85p", 0x85, CALC_TI85, {{"PROGRAMS", 0x12, recs::pattern(300, 5)}}},
    {"several85.85g", 0x85, CALC_TI85,
     {{"A", 0x00, recs::pattern(10)},
      {"STR", 0x0C, {3, 0, 'a', 'b', 'c'}},
      {"LISTNAME", 0x04, recs::pattern(2 + 3 * 10, 9)},
      {"P", 0x12, recs::pattern(1000, 200)}}},
    {"one82.82n", 0x82, CALC_TI82, {{"A", 0x00, recs::pattern(9, 1)}}},
    {"eight82.82p", 0x82, CALC_TI82, {{"ABCDEFGH", 0x05, recs::pattern(40, 2)}}},
    {"several82.82g", 0x82, CALC_TI82,
     {{"B", 0x00, recs::pattern(9)},
      {"\x5D\x00", 0x01, recs::pattern(2 + 9 * 3, 4)}, // L1, in the calculator's own token
      {"\x5C\x01", 0x02, recs::pattern(2 + 9 * 4)},    // [B]
      {"PRGM1234", 0x05, recs::pattern(500, 77)}}},
};

TEST_F(Interop, WholeBufferGroups) {
  for (auto &g : groups) {
    tilink L;
    L.ctype = g.id & 0x7F;
    uint16_t first = fill(L, g.id, g.vars);
    expectregular(write(L, g.file, SAVE_ALL, first), g.model, g.vars);
  }
}

TEST_F(Interop, SingleVariablesOfAGroup) {
  for (auto &g : groups) {
    tilink L;
    L.ctype = g.id & 0x7F;
    fill(L, g.id, g.vars);
    // Each variable header, saved alone as the V command does.
    size_t k = 0;
    for (uint32_t off = 0; off < L.hl; off += 4 + (L.h[off + 2] | L.h[off + 3] << 8)) {
      if (L.h[off + 1] != C_VAR) continue;
      std::string name = "single" + std::to_string(k) + "." + g.file;
      expectregular(write(L, name.c_str(), SAVE_VAR, static_cast<uint16_t>(off)), g.model, {g.vars[k]});
      k++;
    }
    EXPECT_EQ(k, g.vars.size()) << g.file;
  }
}

struct backupcase {
  const char *file;
  uint8_t id;
  CalcModel model;
  uint8_t type;
  uint16_t addr;
  bytes part1, part2, part3;
};

const backupcase backups[] = {
    {"mem.85b", 0x85, CALC_TI85, 0x1D, 0x8BF7, recs::pattern(1000, 1), recs::pattern(300, 2), recs::pattern(77, 3)},
    {"mem.82b", 0x82, CALC_TI82, 0x0F, 0x9D0A, recs::pattern(900, 4), recs::pattern(5, 5), recs::pattern(600, 6)},
};

TEST_F(Interop, Backups) {
  for (auto &b : backups) {
    for (int mode : {SAVE_ALL, SAVE_VAR}) {
      tilink L;
      L.ctype = b.id & 0x7F;
      uint16_t at = recs::backup(L, b.id, static_cast<uint16_t>(b.part1.size()), static_cast<uint16_t>(b.part2.size()),
                                 static_cast<uint16_t>(b.part3.size()), b.addr);
      recs::ack(L, b.id);
      for (auto *p : {&b.part1, &b.part2, &b.part3}) {
        recs::data(L, b.id, *p);
        recs::ack(L, b.id);
      }
      std::string path = std::to_string(mode) + b.file;
      write(L, path.c_str(), mode, at);
      SCOPED_TRACE(path);
      EXPECT_EQ(tifiles_file_get_model(path.c_str()), b.model);
      EXPECT_TRUE(tifiles_file_is_backup(path.c_str()));
      EXPECT_FALSE(tifiles_file_is_regular(path.c_str()));
      expectchecksum(path);
      BackupContent *c = tifiles_content_create_backup(b.model);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(tifiles_file_read_backup(path.c_str(), c), 0);
      EXPECT_EQ(c->model, b.model);
      EXPECT_EQ(c->type, b.type);
      EXPECT_EQ(c->mem_address, b.addr);
      EXPECT_EQ(c->checksum, c->stored_checksum);
      ASSERT_EQ(c->data_length1, b.part1.size());
      ASSERT_EQ(c->data_length2, b.part2.size());
      ASSERT_EQ(c->data_length3, b.part3.size());
      EXPECT_EQ(bytes(c->data_part1, c->data_part1 + c->data_length1), b.part1);
      EXPECT_EQ(bytes(c->data_part2, c->data_part2 + c->data_length2), b.part2);
      EXPECT_EQ(bytes(c->data_part3, c->data_part3 + c->data_length3), b.part3);
      tifiles_content_delete_backup(c);
    }
  }
}

// The reader's own checksum of the contents tells a changed byte: so the comparisons
// above can fail.
TEST_F(Interop, ReaderSeesABadChecksum) {
  tilink L;
  L.ctype = 5;
  fill(L, 0x85, {{"X", 0x00, recs::pattern(10, 1)}});
  std::string path = write(L, "bad.85n", SAVE_ALL, 0);
  bytes f = recs::readall(path);
  f[f.size() - 3] ^= 0x40;
  recs::writeall(path, f);
  FileContent *c = tifiles_content_create_regular(CALC_TI85);
  if (tifiles_file_read_regular(path.c_str(), c) == 0) {
    EXPECT_NE(c->checksum, c->stored_checksum);
  }
  tifiles_content_delete_regular(c);
  EXPECT_NE(tifiles_checksum(f.data() + 55, static_cast<unsigned>(f.size() - 57)), recs::word(f, f.size() - 2));
}

} // namespace

// ---- the group-file writer and the models' table, against the library -------------------

// The models' table, as the library knows the two models: a group file's signature and the
// extensions of a group and of a backup.
TEST_F(Interop, TheModelsTableAgreesWithTheLibrary) {
  struct row { const calcmodel &m; CalcModel cm; };
  for (const row &r : {row{TI85, CALC_TI85}, row{TI82, CALC_TI82}}) {
    SCOPED_TRACE(r.m.title);
    EXPECT_STREQ(tifiles_calctype2signature(r.cm), r.m.signature);
    EXPECT_EQ(std::string(tifiles_fext_of_group(r.cm)), std::string("8") + r.m.digit + "g");
    EXPECT_EQ(std::string(tifiles_fext_of_backup(r.cm)), std::string("8") + r.m.digit + "b");
  }
}

// The writer's files of records (the tests' builder and the fuzz seeds write with it), read
// by the library: every variable of a group, and the three parts of a backup.
TEST_F(Interop, RecordsWrittenAsAGroupFile) {
  struct row {
    const calcmodel &m;
    CalcModel cm;
    std::vector<var> vars;
    uint16_t addr;
  };
  const row rows[] = {
      {TI85, CALC_TI85, {{"X", 0x00, recs::pattern(10, 1)}, {"PROG", 0x12, recs::pattern(300, 7)}}, 0x8D24},
      {TI82, CALC_TI82, {{"A", 0x00, recs::pattern(9, 2)}, {"PRG", 0x05, recs::pattern(200, 9)}}, 0x9D95},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.m.title);
    std::vector<grouprec> recsof;
    for (const var &v : r.vars)
      recsof.push_back({grouprec::VARIABLE, recs::varpayload(r.m.pcid, static_cast<uint16_t>(v.data.size()), v.type, v.name),
                        {v.data}});
    std::string path = std::string("w.8") + r.m.digit + "g";
    recs::writeall(path, groupbytes(r.m, recsof));
    FileContent *c = tifiles_content_create_regular(r.cm);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(tifiles_file_read_regular(path.c_str(), c), 0);
    EXPECT_EQ(c->model, r.cm);
    EXPECT_EQ(c->checksum, c->stored_checksum);
    ASSERT_EQ(c->num_entries, r.vars.size());
    for (unsigned i = 0; i < c->num_entries; i++) {
      VarEntry *e = c->entries[i];
      EXPECT_EQ(std::string(e->name), r.vars[i].name);
      EXPECT_EQ(e->type, r.vars[i].type);
      EXPECT_EQ(bytes(e->data, e->data + e->size), r.vars[i].data);
    }
    tifiles_content_delete_regular(c);

    bytes p1 = recs::pattern(40, 1), p2 = recs::pattern(300, 2), p3 = recs::pattern(25, 3);
    bytes hdr = {static_cast<uint8_t>(p1.size()), 0, r.m.backuptype, static_cast<uint8_t>(p2.size()),
                 static_cast<uint8_t>(p2.size() >> 8), static_cast<uint8_t>(p3.size()), 0,
                 static_cast<uint8_t>(r.addr), static_cast<uint8_t>(r.addr >> 8)};
    path = std::string("w.8") + r.m.digit + "b";
    recs::writeall(path, groupbytes(r.m, {grouprec{grouprec::BACKUP, hdr, {p1, p2, p3}}}));
    BackupContent *b = tifiles_content_create_backup(r.cm);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(tifiles_file_read_backup(path.c_str(), b), 0);
    EXPECT_EQ(b->type, r.m.backuptype);
    EXPECT_EQ(b->mem_address, r.addr);
    EXPECT_EQ(b->checksum, b->stored_checksum);
    EXPECT_EQ(bytes(b->data_part1, b->data_part1 + b->data_length1), p1);
    EXPECT_EQ(bytes(b->data_part2, b->data_part2 + b->data_length2), p2);
    EXPECT_EQ(bytes(b->data_part3, b->data_part3 + b->data_length3), p3);
    tifiles_content_delete_backup(b);
  }
}
