// The names of variables in a transfer buffer.
//   varname(b, off)        the name of the variable header at off of b, as the calculator spells it
//   safename(raw, model)   that name as a file name (tokens.h filestem): letters and digits,
//                          tokens spelled out in ASCII, every other byte as %HH
//   shownname(b, off)      the name messages show for it
#pragma once
#include <cstddef>
#include <string>

#include "data/records.h"

std::string varname(const recbuf &b, size_t off);
// program: a program's name, whose file name --build reads back (filestem).
std::string safename(const std::string &raw, int model, bool program = false);
// The name of the variable-header record at off as messages show it: "backup" for a backup,
// otherwise its safe name.
std::string shownname(const recbuf &b, size_t off);
