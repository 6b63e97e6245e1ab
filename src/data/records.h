// The records of a transfer buffer, and the one view of a packet record that every reader
// uses. A record is a packet as it came, without its checksum: machine id, command, a 16-bit
// length (low byte first) and the data. Nothing here trusts a length: a byte past the
// buffer's capacity reads as 0.
//
//   recbuf     a buffer of records: its bytes, its capacity and its fill level
//   recview    one record of it: id, command, length, data, model; for a variable header its
//              size, type, name and whether it is a backup
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol.h"

struct recview;

struct recbuf {
  const uint8_t *h = nullptr; // the bytes
  size_t cap = 0;             // how many there are room for
  size_t hl = 0;              // how many are filled
  // A byte; one beyond the capacity reads as 0.
  uint8_t byte(size_t off) const { return off < cap ? h[off] : 0; }
  // The length field of the record at off.
  uint16_t len(size_t off) const { return static_cast<uint16_t>(byte(off + 2) | byte(off + 3) << 8); }
  // Offset of the record after the one at off: 4 + its length field, or just 4 for a command
  // that carries no data (acknowledge, clear to send, end of transmission), whose length field
  // calculators may fill with anything.
  uint32_t next(uint32_t off) const { return off + 4 + (dataless(byte(off + 1)) ? 0 : len(off)); }
  // The filled part, as far as the capacity reaches.
  size_t limit() const { return hl < cap ? hl : cap; }
  // A pointer to the record at off when its head lies in the buffer, else nullptr.
  const uint8_t *at(size_t off) const { return off + 4 <= cap ? h + off : nullptr; }
  recview view(size_t off) const;
};

struct recview {
  recbuf b;
  size_t off = 0;

  uint8_t id() const { return b.byte(off); }
  uint8_t cmd() const { return b.byte(off + 1); }
  uint16_t len() const { return b.len(off); }
  uint8_t data(size_t i) const { return b.byte(off + 4 + i); }
  // The model whose machine id (the PC's or the calculator's) the record carries; nullptr
  // for an id of no known model.
  const calcmodel *model() const { return modelofid(id()); }
  // The model's PC id in the low 7 bits of the machine id (2 or 5 for the known models).
  uint8_t pcid() const { return static_cast<uint8_t>(id() & 0x7F); }
  // The record carries the machine id of model m (the PC's or the calculator's).
  bool of(const calcmodel &m) const { return pcid() == m.pcid; }
  bool isheader() const { return cmd() == C_VAR; }

  // ---- a variable header's fields --------------------------------------------------------
  uint16_t size() const { return static_cast<uint16_t>(data(0) | data(1) << 8); }
  uint8_t type() const { return data(2); }
  // The name's bytes as the header holds them: a length byte and the name on the TI-85
  // (machine id 5 or 85), eight bytes padded with zeros on the TI-82.
  std::string name() const {
    std::string n;
    if (pcid() == TI85.pcid) {
      size_t l = data(3);
      for (size_t i = 0; i < l; i++) n += static_cast<char>(data(4 + i));
    } else {
      for (size_t i = 0; i < 8 && data(3 + i); i++) n += static_cast<char>(data(3 + i));
    }
    return n;
  }
  // A header of its model's backup.
  bool isbackup() const { return backuptype(pcid()) == type(); }
};

inline recview recbuf::view(size_t off) const { return recview{*this, off}; }
