// The tokenizer and the listings: the first byte picks the model, the direction and the
// spelling. Text that tokenizes must list and tokenize again into the same bytes; any bytes
// must list as text that tokenizes back into them, but for a TI-85 Goto's cache, which reads
// back as 00 00.
#include <cstdlib>
#include <string_view>

#include "data/tokens.h"

namespace {

// The bytes listed and read back: the same, but where a Goto (E1) one or two bytes before held
// its cache, now 00.
bool sameuptocaches(const calcmodel &m, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) {
      bool cache = m.number == 85 && b[i] == 0 && ((i >= 1 && a[i - 1] == 0xE1) || (i >= 2 && a[i - 2] == 0xE1));
      if (!cache) return false;
    }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const calcmodel &m = data[0] & 1 ? TI82 : TI85;
  spelling s = data[0] & 4 ? spelling::ASCII : spelling::UNICODE;
  const uint8_t *p = data + 1;
  size_t n = size - 1;
  if (data[0] & 2) { // text
    tokenized t = tokenize(m, std::string_view(reinterpret_cast<const char *>(p), n));
    if (!t.ok) {
      if (t.line < 1 || t.column < 1 || t.why.empty()) abort();
      return 0;
    }
    std::string again = detokenize(m, t.bytes.data(), t.bytes.size(), s);
    tokenized back = tokenize(m, again);
    if (!back.ok || back.bytes != t.bytes) abort(); // its Goto caches are 00 00 already
  } else { // bytes
    std::vector<uint8_t> b(p, p + n);
    std::string text = detokenize(m, b.data(), b.size(), s);
    tokenized back = tokenize(m, text);
    if (!back.ok || !sameuptocaches(m, b, back.bytes)) abort();
    nametext(m, b.data(), b.size(), s);
    std::string f = fonttext(b.data(), b.size(), s);
    std::vector<uint8_t> fb;
    if (!textfont(f, fb) || fb != b) abort();
  }
  return 0;
}
