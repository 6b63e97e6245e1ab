// Calculator data: the type names of variable headers. (Safe reads of the records in the
// transfer buffer, hbyte and reclen, are in tidef.h.)
#pragma once
#include <cstddef>
#include <cstdint>

#include "tidef.h"

// Type names by type-name index: 0-31 the TI-85 type bytes, 32-47 the TI-82 type bytes
// (type byte + 32), 49 every record that is not a variable header.
extern const char *const types[50];
