// Bytes from the calculator: the first byte picks the command (R or S) and the protocol;
// the rest is what the calculator sends, bit by bit on the simulated cable. Whatever the
// command leaves in the buffer is then saved (R, S), listed and saved (V) and drawn (D).
// The calculator's bytes never act on the screen: not one bell rings.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::string &path = fuzz::scratch("save");
  fuzz::writefile(path, nullptr, 0); // exists: the save prompt asks to overwrite it
  // R or S saves into the scratch file; so does V for the first variable, then Enter skips.
  fuzz::console con(path + "\ry" + path + "\ry");
  auto calc = std::make_unique<fuzz::playback>(data + 1, size - 1);
  const fuzz::playback *said = calc.get();
  fuzz::boundedline line(std::move(calc), 20'000'000, 2'000);
  line.spent = [said] { return said->spent(); };
  fuzz::pclink L(line);
  L.ctype = (data[0] & 2 ? TI82 : TI85).pcid;
  cmdenv e{L, L.opt};
  fuzz::run([&] {
    if (data[0] & 1) cmd_screen(e);
    else cmd_recv(e);
  });
  con.show();
  fuzz::run([&] { cmd_view(e); });
  fuzz::run([&] { cmd_disp(e); });
  // Nothing the calculator sends reaches the screen as a control byte: nothing rings.
  if (con.screen.bells) abort();
  return 0;
}
