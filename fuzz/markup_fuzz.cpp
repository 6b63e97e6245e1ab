// The markup renderer: the fuzzer's text in the work area and in the status lines. Whatever
// the text says, the cursor stays inside the window.
#include "fuzz.h"
#include "output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  fuzz::console con("");
  auto inside = [] {
    if (wherex() < 1 || wherey() < 1 || wherex() > ::con.wr - ::con.wl + 1 || wherey() > ::con.wb - ::con.wt + 1)
      abort();
  };
  output(text.c_str());
  inside();
  size_t half = text.find('\0');
  const char *second = half == std::string::npos ? "" : text.c_str() + half + 1;
  updatestatusline(data && size ? data[0] & 7 : 4, text.c_str(), second);
  inside();
  return 0;
}
