// What a variable holds: the kinds of each model's type bytes, and every kind's contents as
// text (numbers, lists, vectors, matrices, strings, equations, programs, settings), pictures
// and screens as bitmaps with a preview in block characters, and backups as the variables
// their memory holds. Nothing here trusts a length: what a variable's bytes cannot hold is
// said in `problem`, and bytes no rule explains are shown as escapes (\xHH).
//
//   numbertext    a real number's bytes as text
//   viewvariable  a variable (its header and its data) as a view
//   viewscreen    a screen's bitmap as a view
//   viewbackup    a backup's header and three parts as the views of its variables
//   blocktext     a bitmap as lines of block characters, 2x2 pixels a character
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/groupfile.h"
#include "data/tokens.h"
#include "data/views.h"
#include "protocol.h"

// A variable: the data of its header packet (size, type, name) and of its data packet.
varview viewvariable(const calcmodel &m, const std::vector<uint8_t> &hdr, const std::vector<uint8_t> &data,
                     spelling s);
// A screen as the calculator sends it (1,024 or 768 bytes, no length word).
varview viewscreen(const calcmodel &m, const uint8_t *p, size_t n, spelling s);

// A backup: a line on its parts, the views of the variables its table names (in the table's
// order), and what is wrong with the table (an entry that points outside user memory, a table
// cut short), each in a few words.
struct backupview {
  std::string summary;
  std::vector<varview> vars;
  std::vector<std::string> problems;
};
backupview viewbackup(const calcmodel &m, const grouprec &r, spelling s);

// A bitmap as text, a character for each cell of 2x2 pixels, so that a screen of 128 or 96
// pixels takes 64 or 48 columns and 64 rows take 32 lines (an odd last row or column: the
// cell's other half blank). Unicode: the quadrant blocks (▘ ▝ ▖ ▗ ▀ ▄ ▌ ▐ ▚ ▞ ▛ ▜ ▙ ▟ █) and
// space. ASCII: a character whose ink lies where the dark pixels are, one pixel ` ' , . by
// its corner, two " _ [ ] \ / by the half or the diagonal, three F 7 L J, all four #.
std::string blocktext(const uint8_t *bits, unsigned width, unsigned height, spelling s);
