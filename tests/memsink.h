// Test helper: a bytesink in memory, for the file formats' writers (savefile, savepng). It
// holds what was written as a file would (a seek back and a write overwrite in place), keeps
// the calls in the order they came, and can fail one write or every seek the way a full disk
// or a pipe does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/sink.h"

struct memsink : bytesink {
  std::vector<uint8_t> data; // the file's bytes
  size_t pos = 0;            // where the next write goes
  // The calls as they came: "write N" (the bytes asked for) and "seek N".
  std::vector<std::string> calls;
  int failwrite = 0;      // the n-th write from now (from 1) writes nothing; 0: none fails
  bool seekfails = false; // every seek fails, as on a pipe

  size_t write(const void *p, size_t n) override {
    calls.push_back("write " + std::to_string(n));
    if (failwrite > 0 && --failwrite == 0) return 0;
    if (data.size() < pos + n) data.resize(pos + n);
    if (n) memcpy(data.data() + pos, p, n);
    pos += n;
    return n;
  }
  bool seek(long off) override {
    calls.push_back("seek " + std::to_string(off));
    if (seekfails || off < 0 || static_cast<size_t>(off) > data.size()) return false;
    pos = static_cast<size_t>(off);
    return true;
  }
};
