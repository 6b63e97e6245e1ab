// The names of variables in the transfer buffer.
//   varname(off)           the name of the variable header at off, as the calculator spells it
//   safename(raw, model)   that name as a file name (tokens.h filestem): letters and digits,
//                          tokens spelled out in ASCII, every other byte as %HH
//   shownname(off)         the name messages show for it
#pragma once
#include <cstddef>
#include <string>

std::string varname(size_t off);
// program: a program's name, whose file name --build reads back (filestem).
std::string safename(const std::string &raw, int model, bool program = false);
// The name of the variable-header record at off as messages show it: "backup" for a backup,
// otherwise its safe name.
std::string shownname(size_t off);
