// The key decoder: a key table that includes the fuzzer's own terminfo key strings, fed the
// fuzzer's bytes in bursts with the escape timeout passing between some of them. Whatever
// arrives, the decoder holds a bounded number of bytes and holds none after a timeout.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>

#include "console/keydecode.h"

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
  while (fd.remaining_bytes()) {
    std::string burst = fd.ConsumeRandomLengthString(256);
    d.feed(burst, out);
    if (d.holding() > KEYHOLD_MAX) abort();
    if (fd.ConsumeBool()) {
      d.expire(out);
      if (d.waiting()) abort();
    }
    if (out.size() > 4096) out.clear();
  }
  d.expire(out);
  if (d.waiting()) abort();
  return 0;
}
