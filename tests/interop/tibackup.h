// A backup as the interoperability tests compare it (its type, its address and its three
// parts), and libtifiles' BackupContent made from one or read back into one.
#pragma once
#include <tifiles.h>

#include <cstdint>
#include <cstring>

#include "records.h"

struct bk {
  uint8_t type;
  uint16_t addr;
  recs::bytes part[3];
  bool operator==(const bk &) const = default;
};

inline bk frombackup(const BackupContent *c) {
  return {c->type, c->mem_address,
          {recs::bytes(c->data_part1, c->data_part1 + c->data_length1),
           recs::bytes(c->data_part2, c->data_part2 + c->data_length2),
           recs::bytes(c->data_part3, c->data_part3 + c->data_length3)}};
}

// A new BackupContent holding b (tifiles_content_delete_backup frees it); nullptr when
// libtifiles cannot make one.
inline BackupContent *backupcontent(CalcModel cm, const bk &b) {
  BackupContent *c = tifiles_content_create_backup(cm);
  if (!c) return nullptr;
  c->type = b.type;
  c->mem_address = b.addr;
  uint16_t *lens[3] = {&c->data_length1, &c->data_length2, &c->data_length3};
  uint8_t **parts[3] = {&c->data_part1, &c->data_part2, &c->data_part3};
  for (int i = 0; i < 3; i++) {
    *lens[i] = static_cast<uint16_t>(b.part[i].size());
    *parts[i] = static_cast<uint8_t *>(tifiles_ve_alloc_data(b.part[i].size()));
    memcpy(*parts[i], b.part[i].data(), b.part[i].size());
  }
  return c;
}
