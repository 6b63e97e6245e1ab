// What a receive brought, in words and in file names: the variables it holds, whether it is
// a backup, the name of its first variable made fit for a file name, and the batch receive
// (the B key) that saves transfer after transfer into new files named so.
//
//   haul / weigh()         the variables and the backup in the records below hl
//   varname(off)           the name of the variable header at off, as the calculator spells it
//   safename(raw, model)   that name as a file name: tokens spelled out, unsafe bytes as "_"
//   savedir                the folder a batch saves into, opened once
//   batchpath(dir)         a file name in dir that is not taken, for what the buffer holds
//   savebatch(dir, path)   saves the buffer (as R does) into a new file there, never over another
//   cmd_batch()            the B key: receives and saves until the break or a failed save
#pragma once
#include <cstddef>
#include <string>

struct haul {
  int vars = 0;           // variable headers (a backup counts as one)
  bool backup = false;    // the transfer is a memory backup
  size_t first = ~size_t{0}; // offset of the first variable header (none: ~0)
};
haul weigh();
std::string haulwords(const haul &w); // "5 variables", "1 variable", "a backup"

std::string varname(size_t off);
std::string safename(const std::string &raw, int model);
// The name of the variable-header record at off as messages show it: "backup" for a backup,
// otherwise its safe name.
std::string shownname(size_t off);
// The folder a batch saves into, opened once: every name it makes is looked up, made and
// moved relative to it, so that a link planted on the way cannot lead a file elsewhere.
struct savedir {
  int fd = -1;        // -1 when it could not be opened (errno in err)
  int err = 0;
  std::string prefix; // how messages spell it: "" for the current directory, else "dir/"
  explicit savedir(const std::string &dir); // "" for the current directory
  ~savedir();
  savedir(const savedir &) = delete;
  savedir &operator=(const savedir &) = delete;
};

// The name the buffer's contents are saved under: BASE.EXT by model and kind.
void batchname(std::string &base, std::string &ext);
// dir: "" for the current directory. Empty when no free name could be found.
std::string batchpath(const std::string &dir);
std::string batchpath(const savedir &dir);
// true: saved as path. false: path names the file that could not be written (the message
// has been printed on the console). The file goes to the first free name at the moment it is
// complete: nothing that is there, a file of another batch or a link, is ever replaced.
bool savebatch(const savedir &dir, std::string &path);
bool savebatch(const std::string &dir, std::string &path);
