// The names of variables in the transfer buffer: as the calculator spells them, as a file
// name, and as messages show them.
#include "data/names.h"

#include "data/tokens.h"
#include "tidef.h"

std::string varname(size_t off) {
  std::string n;
  if ((hbyte(off) & 0x7F) == 5) { // TI-85: a length byte, then the name
    size_t len = hbyte(off + 7);
    if (len > 8) len = 8;
    for (size_t i = 0; i < len; i++) n += static_cast<char>(hbyte(off + 8 + i));
  } else { // TI-82: eight bytes, ended early by a zero byte
    for (size_t i = 0; i < 8 && hbyte(off + 7 + i); i++) n += static_cast<char>(hbyte(off + 7 + i));
  }
  return n;
}

std::string safename(const std::string &raw, int model, bool program) {
  std::string s = filestem(model == TI82.pcid ? TI82 : TI85, reinterpret_cast<const uint8_t *>(raw.data()), raw.size(),
                           program);
  if (s.empty()) s = "var";
  return s;
}

std::string shownname(size_t off) {
  uint8_t model = hbyte(off) & 0x0F;
  if (hbyte(off + 6) == backuptype(model)) return "backup";
  return safename(varname(off), model);
}

