// Group files written and read by libtifiles, the independent writer and reader of the
// interoperability tests: a variable as the calculator names it (TI-82 token bytes raw), its
// type and its data (its own length word included).
#pragma once
#include <gtest/gtest.h>

// The library's headers use C's restrict, which C++ spells __restrict.
#define restrict __restrict
#include <tifiles.h>
#undef restrict

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "records.h"

struct tivar {
  std::string name;
  uint8_t type;
  recs::bytes data;
};

inline void writegroup(const std::string &path, CalcModel model, const std::vector<tivar> &vars) {
  FileContent *c = tifiles_content_create_regular(model);
  ASSERT_NE(c, nullptr);
  strcpy(c->comment, "written by libtifiles");
  for (const tivar &v : vars) {
    VarEntry *e = tifiles_ve_create_alloc_data(static_cast<uint32_t>(v.data.size()));
    ASSERT_NE(e, nullptr);
    memcpy(e->name, v.name.data(), std::min(v.name.size(), sizeof e->name - 1));
    e->type = v.type;
    e->size = static_cast<uint32_t>(v.data.size());
    memcpy(e->data, v.data.data(), v.data.size());
    tifiles_content_add_entry(c, e);
  }
  ASSERT_EQ(tifiles_file_write_regular(path.c_str(), c, nullptr), 0);
  tifiles_content_delete_regular(c);
}

// The variables of the group file at path, as libtifiles reads them; its model and checksum
// checked.
inline std::vector<tivar> readgroup(const std::string &path, CalcModel model) {
  std::vector<tivar> out;
  FileContent *c = tifiles_content_create_regular(model);
  EXPECT_NE(c, nullptr);
  if (!c) return out;
  EXPECT_EQ(tifiles_file_read_regular(path.c_str(), c), 0) << path;
  EXPECT_EQ(c->model, model);
  EXPECT_EQ(c->checksum, c->stored_checksum) << path;
  for (unsigned i = 0; i < c->num_entries; i++) {
    VarEntry *e = c->entries[i];
    out.push_back({e->name, e->type, recs::bytes(e->data, e->data + e->size)});
  }
  tifiles_content_delete_regular(c);
  return out;
}
