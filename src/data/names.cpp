// The names of variables in the transfer buffer: as the calculator spells them, as a file
// name, and as messages show them.
#include "data/names.h"

#include "data/tokens.h"

std::string varname(const recbuf &b, size_t off) {
  recview v = b.view(off);
  std::string n;
  if (v.pcid() == TI85.pcid) { // TI-85: a length byte, then the name (at most 8 bytes of it)
    size_t len = v.data(3);
    if (len > 8) len = 8;
    for (size_t i = 0; i < len; i++) n += static_cast<char>(v.data(4 + i));
  } else { // TI-82: eight bytes, ended early by a zero byte
    n = v.name();
  }
  return n;
}

std::string safename(const std::string &raw, int model, bool program) {
  std::string s = filestem(model == TI82.pcid ? TI82 : TI85, reinterpret_cast<const uint8_t *>(raw.data()), raw.size(),
                           program);
  if (s.empty()) s = "var";
  return s;
}

std::string shownname(const recbuf &b, size_t off) {
  recview v = b.view(off);
  if (v.isbackup()) return "backup";
  return safename(varname(b, off), v.pcid());
}

