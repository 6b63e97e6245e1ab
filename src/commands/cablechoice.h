// The choice of the cable for the program's link, made from the options it is given: a byte
// cable (--gray, --silver), the simulated cable (--sim), the shared-file cable (--cable), or
// the serial device (--device, or the one at the I/O address of -p and -a).
#pragma once
#include <cstdint>
#include <string>

struct options;
class tilink;

// What opening the backend gave: whether the link can be used, and a line to print after the
// port line (the cable in use, or why it cannot be used; perhaps empty).
struct lineopen {
  enum outcome { READY, FAILED } how = READY;
  std::string text;
};
// Opens the backend that o asks for, the serial device at ioaddr when it asks for none other,
// and gives it to l as its transport (one that fails leaves l unplugged). The transport l had
// before is closed.
lineopen openline(const options &o, uint16_t ioaddr, tilink &l);
