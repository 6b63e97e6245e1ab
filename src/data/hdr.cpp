// The one-line description of a packet record: model, type byte and name, length and
// variable name, for the receive trace and the V command (which print it).
#include <cstdio>

#include "data/data.h"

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

hdrline describe(const recbuf &b, size_t off) {
  recview v = b.view(off);
  hdrline l;
  l.type = v.type();
  // A record of no known model is read as a TI-82's.
  const calcmodel &m = v.model() == &TI85 ? TI85 : TI82;
  unsigned index = l.type + m.typebase;
  int16_t len;
  if (v.isheader()) {
    len = static_cast<int16_t>(v.size());
    if (m.names == NAME_COUNTED) {
      // A length byte, then that many name bytes (at most 9 shown), ending early at a zero byte.
      size_t n = v.data(3);
      if (n > 9) n = 9;
      for (size_t i = 0; i < n && v.data(4 + i); i++) l.name += static_cast<char>(v.data(4 + i));
    } else {
      // Eight name bytes, ending early at a zero byte.
      for (size_t i = 0; i < 8 && v.data(3 + i); i++) l.name += static_cast<char>(v.data(3 + i));
    }
  } else {
    index = NOTAHEADER;
    l.name = "--";
    len = static_cast<int16_t>(v.len());
  }
  const char *tname = index < 50 ? types[index] : "???";
  char line[96];
  snprintf(line, sizeof line, "\r\n TI-8%c header: type %02x (%s), len %d, name ", m.digit, l.type, tname, len);
  l.before = line;
  l.after = ".\r\n";
  return l;
}
