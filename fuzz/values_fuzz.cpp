// What a variable holds: the fuzzer's bytes as a variable (a header and its data), a screen
// or a backup (a header and three parts) of either model, shown in either spelling. The
// text must stay bounded by the input.
#include <cstdlib>

#include "data/values.h"

namespace {

// What the first byte picks.
enum : uint8_t { PICK_TI82 = 1, PICK_ASCII = 2 };
enum { AS_VARIABLE, AS_SCREEN, AS_BACKUP, AS_KINDS };

// Every view's text, however hostile the bytes, within a fixed multiple of them.
void bounded(const varview &v, size_t n) {
  if (v.text.size() > 64 * n + 1024 || v.bits.size() > n) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const calcmodel &m = data[0] & PICK_TI82 ? TI82 : TI85;
  const spelling s = data[0] & PICK_ASCII ? spelling::ASCII : spelling::UNICODE;
  const int as = (data[0] >> 2) % AS_KINDS;
  const uint8_t *p = data + 2;
  size_t n = size - 2;
  if (as == AS_SCREEN) {
    bounded(viewscreen(m, p, n, s), n);
    return 0;
  }
  if (as == AS_VARIABLE) {
    // The second byte: how many bytes the header takes; the data is the rest.
    size_t k = data[1] % 32 < n ? data[1] % 32 : n;
    std::vector<uint8_t> hdr(p, p + k), body(p + k, p + n);
    bounded(viewvariable(m, hdr, body, s), n);
    return 0;
  }
  // A backup: a header of 9 bytes, then three parts, the first two as long as the words
  // after the header say (as far as there are bytes); the second byte, how many parts.
  grouprec r{grouprec::BACKUP, {}, {}};
  size_t k = n < 9 ? n : 9;
  r.hdr.assign(p, p + k);
  p += k, n -= k;
  const size_t parts = data[1] % 5;
  for (size_t i = 0; i < parts; i++) {
    size_t len = n;
    if (i + 1 < parts && n >= 2) {
      len = static_cast<size_t>(p[0] | p[1] << 8);
      p += 2, n -= 2;
      if (len > n) len = n;
    }
    r.parts.emplace_back(p, p + len);
    p += len, n -= len;
  }
  backupview b = viewbackup(m, r, s);
  if (b.vars.size() > size) abort();
  // No byte of user memory is shown twice: all the views together stay bounded.
  size_t text = 0;
  for (const varview &v : b.vars) text += v.text.size();
  if (text > 64 * size + 1024 * (b.vars.size() + 1)) abort();
  return 0;
}
