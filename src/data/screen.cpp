// A record as a monochrome bitmap, and whether it is a calculator's whole screen.
#include "data/data.h"
#include "tidef.h"

#include <string>

bitmap bitmapof(size_t off) {
  bitmap m;
  const calcmodel *cm = modelofid(hbyte(off));
  m.perrow = (cm ? *cm : TI85).rowbytes; // a record of no known model is drawn as a TI-85's
  // Acknowledge, clear to send and end of transmission hold no data, whatever length field
  // a calculator gave them: nothing to draw.
  unsigned len = dataless(hbyte(off + 1)) ? 0 : reclen(off);
  // A bare 0x300- or 0x400-byte bitmap starts at the data; otherwise a size word comes first.
  m.start = off + (hbyte(off + 2) == 0 && (hbyte(off + 3) == 3 || hbyte(off + 3) == 4) ? 4 : 6);
  m.rows = len / m.perrow;
  return m;
}

unsigned screenbytes(uint8_t id) {
  const calcmodel *m = modelofid(id);
  return m ? m->screenbytes() : 0;
}

bool isscreen(size_t off, std::string &why) {
  uint8_t id = hbyte(off), cmd = hbyte(off + 1);
  unsigned want = screenbytes(id);
  if (off >= hl || (cmd != C_DATA && cmd != C_VAR)) {
    why = "the calculator sent no data";
    return false;
  }
  if (cmd != C_DATA) {
    why = "the calculator sent a variable";
    return false;
  }
  if (!want) {
    char b[48];
    snprintf(b, sizeof b, "machine id %02x is of no known model", id);
    why = b;
    return false;
  }
  if (reclen(off) != want) {
    char b[96];
    snprintf(b, sizeof b, "%u bytes came, where a %s screen is %u", reclen(off), modelofid(id)->title, want);
    why = b;
    return false;
  }
  return true;
}
