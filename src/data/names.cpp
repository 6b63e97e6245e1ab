// The names of variables in the transfer buffer: as the calculator spells them, as a file
// name, and as messages show them.
#include "data/names.h"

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

// The TI-82 names that are tokens: matrices, lists, functions, pictures and graph databases.
static std::string token82(const std::string &raw) {
  if (raw.size() < 1) return {};
  auto c = static_cast<uint8_t>(raw[0]);
  unsigned k = raw.size() > 1 ? static_cast<uint8_t>(raw[1]) : 0;
  switch (c) {
  case 0x5C: if (k < 5) return std::string("Mat") + static_cast<char>('A' + k); break;
  case 0x5D: if (k < 6) return "L" + std::to_string(k + 1); break;
  case 0x5E: if (k >= 0x10 && k <= 0x19) return "Y" + std::to_string((k - 0x10 + 1) % 10); break;
  case 0x60: if (k < 10) return "Pic" + std::to_string((k + 1) % 10); break;
  case 0x61: if (k < 10) return "GDB" + std::to_string((k + 1) % 10); break;
  }
  return {};
}

std::string safename(const std::string &raw, int model) {
  std::string s = model == TI82.pcid ? token82(raw) : "";
  if (s.empty()) {
    for (char ch : raw) {
      bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
      s += ok ? ch : '_';
    }
  }
  if (s.empty()) s = "var";
  return s;
}

std::string shownname(size_t off) {
  uint8_t model = hbyte(off) & 0x0F;
  if (hbyte(off + 6) == backuptype(model)) return "backup";
  return safename(varname(off), model);
}

