// The one-line description of a packet record: model, type byte and name, length and
// variable name, for the receive trace and the V command.
#include <cstring>

#include "data/data.h"
#include "report.h"

const char *const types[50] = {
    "Real", "Complex", "Vector", "Vector - Complex", "List", "List - Complex", "Matrix",
    "Matrix Complex", "Const", "Const Complex", "Equation", "Range", "String", "GDB", "GDB",
    "GDB", "GDB", "Pict", "Program", "Range", "???", "Range", "Range", "Range", "Range",
    "Range", "Range", "Range", "???", "Memory dump", "???", "???",
    // the TI-82's type bytes 0x00-0x0F, and what follows them
    "Real", "List", "Matrix", "Equation", "???", "Program", "Program", "PIC?", "???", "???",
    "???", "Window", "Zsto", "Table", "???", "Memory dump", "?", "DATA-part",
};

enum { NOTAHEADER = 49 };

uint8_t dump_hdr(uint8_t *rec) {
  size_t off = static_cast<size_t>(rec - h);
  uint8_t type = hbyte(off + 6);
  char model;
  unsigned index;
  char name[10];
  size_t n = 0;
  // A record of no known model is read as a TI-82's.
  const calcmodel &m = modelofid(hbyte(off)) == &TI85 ? TI85 : TI82;
  model = m.digit;
  index = type + m.typebase;
  if (m.names == NAME_COUNTED) {
    // A length byte, then that many name bytes (at most 9 shown).
    size_t len = hbyte(off + 7);
    if (len > 9) len = 9;
    while (n < len && hbyte(off + 8 + n)) name[n] = static_cast<char>(hbyte(off + 8 + n)), n++;
  } else {
    // Eight name bytes, ending early at a zero byte.
    while (n < 8 && hbyte(off + 7 + n)) name[n] = static_cast<char>(hbyte(off + 7 + n)), n++;
  }
  name[n] = 0;
  int16_t len;
  if (hbyte(off + 1) == C_VAR) {
    len = static_cast<int16_t>(hbyte(off + 4) | hbyte(off + 5) << 8);
  } else {
    index = NOTAHEADER;
    strcpy(name, "--");
    len = static_cast<int16_t>(reclen(off));
  }
  const char *tname = index < 50 ? types[index] : "???";
  // The name comes from the calculator: its bytes are shown as glyphs, so that none of them
  // rings the bell or moves the cursor.
  say("\r\n TI-8%c header: type %02x (%s), len %d, name ", model, type, tname, len);
  sayglyphs(name, strlen(name));
  say(".\r\n");
  return type;
}
