// A group file sent with X: the file is the fuzzer's, the far end the virtual calculator of
// the model the file names.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = fuzz::scratch("xmit");
  fuzz::writefile(path, data, size);
  fuzz::console con(path + "\r");
  int model = (size > 9 && data[9] == TI85.filecode ? TI85 : TI82).number; // as the reader takes the code
  auto calc = std::make_unique<vcalc>(model);
  calc->sendafter = 1L << 40; // it only ever answers
  fuzz::boundedline line(std::move(calc), 50'000'000, 5'000);
  fuzz::pclink L(line);
  cmdenv e{L, L.opt};
  fuzz::run([&] { cmd_xmit(e); });
  return 0;
}
