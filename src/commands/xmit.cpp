// The X command: a group file, named at a prompt, sent to the calculator.
#include <sys/stat.h>

#include "commands/commands.h"
#include "console/console.h"
#include "data/groupfile.h"
#include "tidef.h"
#include "tools/tools.h"

#include <string>

static const char *sentname() { return reinterpret_cast<const char *>(fname + 2); }

void cmd_xmit() {
  cprintf("\n Send what file? (empty quits): ");
  fname[0] = 128;
  textcolor(11);
  std::string typed; // every character kept, for the file system
  cgets(fname, &typed);
  textcolor(15);
  if (fname[1] == 0) return;
  // A named pipe with no writer yet is opened without waiting for one, and its data is
  // waited for where the break can end the wait.
  FILE *f = openread(typed.c_str());
  if (!f) {
    cprintf("File %s does not exist.\r\n", sentname());
    return;
  }
  if (isdirectory(f)) {
    fclose(f);
    cprintf(" %s is a directory, not a group file.\r\n", sentname());
    return;
  }
  cprintf("\r\n");
  sendopened(f, sentname());
}

bool isdirectory(FILE *f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file read whole whose checksum does not match its data (or that ends before it) is sent
// only once the user says so, with a key typed after the question.
static bool sendanyway(const groupread &g, const std::string &name) {
  if (g.sum == groupread::SUMBAD)
    cprintf(" The checksum of %s does not match its data. Send it anyway (Y/N)? ", name.c_str());
  else
    cprintf(" %s ends before its checksum. Send it anyway (Y/N)? ", name.c_str());
  return answeredyes();
}

// Sends the group file open as f, naming it name in the messages.
void sendopened(FILE *f, const std::string &name) {
  file = f; // a break leaves it there, for the break's way out to drop
  groupread g = readgroup(file, name, HSIZE);
  if (g.how != groupread::READ || g.sum == groupread::SUMOK || sendanyway(g, name)) sendgroup(g);
  fclose(file);
  file = nullptr;
}
