// Where the file formats write what they make (a group file, a picture): an open file of the
// save (tools/), or memory. The writer remembers its first failure itself.
#pragma once
#include <cstddef>

struct bytesink {
  virtual ~bytesink() = default;
  virtual size_t write(const void *p, size_t n) = 0; // bytes actually written
  virtual bool seek(long off) = 0;                   // from the start of the file
};
