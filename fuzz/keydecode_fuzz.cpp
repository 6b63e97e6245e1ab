// The key decoder: a key table that includes the fuzzer's own terminfo key strings, fed the
// fuzzer's bytes in bursts with the escape timeout passing between some of them. Whatever
// arrives, the decoder holds a bounded number of bytes and holds none after a timeout, and
// every typed character it gives beside a key byte is a real one above 0x7F, shown as its
// own glyph or the stand-in.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>

#include "console/console.h"
#include "console/keydecode.h"

// chars runs beside out, and each character in it is one the line may keep.
static void checkchars(const std::string &out, const std::u32string &chars) {
  if (chars.size() != out.size()) abort();
  for (size_t i = 0; i < chars.size(); i++) {
    char32_t ch = chars[i];
    if (!ch) continue;
    auto b = static_cast<uint8_t>(out[i]);
    if (ch < 0xA0 || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF) || utf8(ch).empty()) abort();
    if (b != NOGLYPH && cp437_point(b) != ch) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fd(data, size);
  std::map<std::string, std::string> caps;
  for (const char *c : {"kcuu1", "kcud1", "khome", "kf1", "kbs", "kent", "kdch1"})
    if (fd.ConsumeBool()) caps[c] = fd.ConsumeRandomLengthString(8);
  keytable t = defaultkeytable([&](const char *c) -> const char * {
    auto it = caps.find(c);
    return it == caps.end() ? nullptr : it->second.c_str();
  });
  keydecoder d(t);
  std::string out;
  std::u32string chars;
  while (fd.remaining_bytes()) {
    std::string burst = fd.ConsumeRandomLengthString(256);
    d.feed(burst, out, &chars);
    checkchars(out, chars);
    if (d.holding() > KEYHOLD_MAX) abort();
    if (fd.ConsumeBool()) {
      d.expire(out, &chars);
      checkchars(out, chars);
      if (d.waiting()) abort();
    }
    if (out.size() > 4096) out.clear(), chars.clear();
  }
  d.expire(out, &chars);
  checkchars(out, chars);
  if (d.waiting()) abort();
  return 0;
}
