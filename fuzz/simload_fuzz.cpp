// --sim-load: the fuzzer's bytes as the group file that fills the virtual calculator
// (the model from its first byte), which then makes a backup of what it holds.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::string &path = fuzz::scratch("load");
  fuzz::writefile(path, data + 1, size - 1);
  options o;
  o.sim = (data[0] & 1 ? TI82 : TI85).number;
  o.simload.push_back(path);
  std::string err;
  std::unique_ptr<peer> p = makepeer(o, err);
  if (auto *c = dynamic_cast<vcalc *>(p.get())) {
    (void)c->freemem();
    (void)c->makebackup();
  }
  return 0;
}
