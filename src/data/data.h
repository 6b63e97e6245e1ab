// Calculator data: the type names of variable headers, and safe reads of the records in
// the transfer buffer for the listing and the group file writer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tidef.h"

// Type names by type-name index: 0-31 the TI-85 type bytes, 32-47 the TI-82 type bytes
// (type byte + 32), 49 every record that is not a variable header.
extern const char *const types[50];

// A byte of h; a byte beyond the buffer's capacity reads as 0.
inline uint8_t hbyte(size_t off) { return off < HSIZE ? h[off] : 0; }

// The length field of the record at off (bytes 2 and 3, low byte first).
inline uint16_t reclen(size_t off) { return hbyte(off + 2) | hbyte(off + 3) << 8; }
