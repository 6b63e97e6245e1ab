// What the views of a variable's contents share: the view itself, how its text may be used,
// and the readers the kinds have in common (numbers.cpp: numbers and hex dumps; settings.cpp:
// window settings and graph databases). values.h builds every view on these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/tokens.h"
#include "protocol.h"

// A real number of the model (9 bytes on the TI-82, 10 on the TI-85) as text: 14 significant
// digits with trailing zeros dropped, plain decimal for exponents -3 to 13, otherwise d.ddd
// and the exponent after ᴇ (E in ASCII); negative numbers and exponents with ⁻ (- in ASCII).
// Damaged BCD (a nibble above 9, an exponent out of range) is shown as its raw bytes.
std::string numbertext(const calcmodel &m, const uint8_t *p, spelling s);

// How the text of a view may be used.
enum class textform {
  PREVIEW, // only a preview for the eye (pictures, screens, machine code): no text file
  VALUE,   // the value as text: --export writes it as NAME.txt
  LISTING, // a program's or equation's listing: NAME.txt holds exactly this, and tokenize
           // reads it back into the variable's bytes
};

struct varview {
  std::vector<uint8_t> rawname; // the name bytes as the header holds them (TI-82: unpadded)
  std::string name;             // the name as text
  uint8_t type = 0;             // the type byte (in a backup's table, masked with 1F)
  std::string kind;             // what it is, in words: "real number", "program", "picture"
  size_t size = 0;              // bytes of data
  std::vector<std::string> notes; // said after the kind: "edit-locked", "plain text", "selected", "machine code"
  std::string text;             // the contents, lines joined by "\n"
  textform form = textform::VALUE;
  std::string problem;          // empty, or what is wrong with the bytes, in a few words
  // Pictures and screens: the bitmap, rows from the top, width / 8 bytes a row, the leftmost
  // pixel in bit 7, a 1 bit dark.
  std::vector<uint8_t> bits;
  unsigned width = 0, height = 0;
};

// A complex number of the TI-85 (two reals, 20 bytes) as (a,b).
std::string complextext(const calcmodel &m, const uint8_t *p, spelling s);
// Bytes as a hex dump: lines of "OOOO  HH HH ..." with 16 bytes a line, the offset in hex.
std::string hexdump(const uint8_t *p, size_t n);
// A settings variable (window, zoom memory, table setup) or a graph database, of the type
// v.type, from its data (length word included): v.text, v.form and v.problem are filled in.
// false (and v untouched) when the type is neither.
bool viewsettings(const calcmodel &m, varview &v, const uint8_t *p, size_t n, spelling s);
// Adds a problem to those already said (joined by "; ").
inline void addproblem(std::string &problem, const std::string &what) {
  if (!problem.empty()) problem += "; ";
  problem += what;
}
