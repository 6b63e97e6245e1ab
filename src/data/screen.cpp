// A record as a monochrome bitmap, and whether it is a calculator's whole screen.
#include "data/data.h"

#include <cstdio>
#include <string>

bitmap bitmapof(const recbuf &b, size_t off) {
  recview v = b.view(off);
  bitmap m;
  const calcmodel *cm = v.model();
  m.perrow = (cm ? *cm : TI85).rowbytes; // a record of no known model is drawn as a TI-85's
  // Acknowledge, clear to send and end of transmission hold no data, whatever length field
  // a calculator gave them: nothing to draw.
  unsigned len = dataless(v.cmd()) ? 0 : v.len();
  // A bare 0x300- or 0x400-byte bitmap starts at the data; otherwise a size word comes first.
  m.start = off + (b.byte(off + 2) == 0 && (b.byte(off + 3) == 3 || b.byte(off + 3) == 4) ? 4 : 6);
  m.rows = len / m.perrow;
  return m;
}

unsigned screenbytes(uint8_t id) {
  const calcmodel *m = modelofid(id);
  return m ? m->screenbytes() : 0;
}

bool isscreen(const recbuf &b, size_t off, std::string &why) {
  recview v = b.view(off);
  uint8_t id = v.id(), cmd = v.cmd();
  unsigned want = screenbytes(id);
  if (off >= b.hl || (cmd != C_DATA && cmd != C_VAR)) {
    why = "the calculator sent no data";
    return false;
  }
  if (cmd != C_DATA) {
    why = "the calculator sent a variable";
    return false;
  }
  if (!want) {
    char t[48];
    snprintf(t, sizeof t, "machine id %02x is of no known model", id);
    why = t;
    return false;
  }
  if (v.len() != want) {
    char t[96];
    snprintf(t, sizeof t, "%u bytes came, where a %s screen is %u", unsigned{v.len()}, v.model()->title, want);
    why = t;
    return false;
  }
  return true;
}
