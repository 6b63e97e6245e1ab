// The virtual calculator fed arbitrary bytes from the PC's side: a link end of the fuzzer's
// sends them one at a time while the calculator answers as it would; the first byte picks
// the model and the calculator's habits.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t how = data[0];
  vcalc calc((how & 1 ? TI82 : TI85).number, how & 2 ? 200 : -1);
  calc.quirks = how & 4;
  calc.sendbackup = how & 8;
  if (!(how & 16)) calc.sendafter = 1L << 40; // or it sends its memory to a listening PC
  if (how & 32) calc.clear();
  calc.giveupms = 1L << 40;
  vlink pc;
  const uint8_t *p = data + 1;
  size_t n = size - 1, pos = 0;
  uint8_t mine = 0, far = 0;
  long quiet = 0;
  for (long step = 0; step < 4'000'000 && quiet < 5'000; step++) {
    bool dh = !((mine | far) & PULL_D), rh = !((mine | far) & PULL_R);
    if (pos < n && !pc.busy() && pc.idlerun() >= 4) pc.send(p + pos++, 1);
    uint8_t m = pc.step(dh, rh), f = calc.step(dh, rh);
    quiet = m == mine && f == far && pos == n ? quiet + 1 : 0;
    mine = m, far = f;
  }
  (void)calc.freemem();
  return 0;
}
