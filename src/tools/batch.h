// What a receive brought, in words and in file names: the variables it holds, whether it is
// a backup, the name of its first variable made fit for a file name, and the new files of a
// batch receive (B, --batch), which saves transfer after transfer into files named so.
//
//   haul / weigh()         the variables and the backup in the records below hl
//   varname, safename, shownname   the names of variables (data/names.h)
//   batchpath(dir)         a file name in dir that is not taken, for what the buffer holds
//   savebatch(dir, path)   saves the buffer (as R does) into a new file there, never over another
#pragma once
#include <cstddef>
#include <string>

#include "data/names.h"
#include "data/records.h"
#include "tools/tools.h"

struct haul {
  int vars = 0;           // variable headers (a backup counts as one)
  bool backup = false;    // the transfer is a memory backup
  size_t first = ~size_t{0}; // offset of the first variable header (none: ~0)
};
haul weigh(const recbuf &b, uint8_t ctype);
std::string haulwords(const haul &w); // "5 variables", "1 variable", "a backup"


// The name the buffer's contents are saved under: BASE.EXT by model and kind.
void batchname(const recbuf &b, uint8_t ctype, std::string &base, std::string &ext);
// dir: "" for the current directory. Empty when no free name could be found.
std::string batchpath(const recbuf &b, uint8_t ctype, const std::string &dir);
std::string batchpath(const recbuf &b, uint8_t ctype, const savedir &dir);
// true: saved as path. false: path names the file that could not be written (the message
// has been printed on the console). The file goes to the first free name at the moment it is
// complete: nothing that is there, a file of another batch or a link, is ever replaced.
bool savebatch(savedir &dir, const recbuf &b, uint8_t ctype, std::string &path);
bool savebatch(const std::string &dir, const recbuf &b, uint8_t ctype, std::string &path);
