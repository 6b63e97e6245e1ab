// The X command: a group file, named at a prompt, sent to the calculator.
#include <sys/stat.h>

#include "commands/commands.h"
#include "console/console.h"
#include "data/groupfile.h"
#include "tools/tools.h"

#include <memory>
#include <string>

namespace {
// The file X reads, closed on every way out of the command, the break's included.
struct fileclose {
  void operator()(FILE *f) const { fclose(f); }
};
} // namespace

void cmd_xmit(cmdenv &e) {
  cprintf("\n Send what file? (empty quits): ");
  unsigned char line[130]; // the name as typed, in the console's cgets layout
  line[0] = 128;
  textcolor(11);
  std::string typed; // every character kept, for the file system
  cgets(line, &typed);
  textcolor(15);
  if (line[1] == 0) return;
  const char *shown = reinterpret_cast<const char *>(line + 2);
  // A named pipe with no writer yet is opened without waiting for one, and its data is
  // waited for where the break can end the wait.
  std::unique_ptr<FILE, fileclose> f(openread(typed.c_str(), &e.link.stop));
  if (!f) {
    cprintf("File %s does not exist.\r\n", shown);
    return;
  }
  if (isdirectory(f.get())) {
    f.reset();
    cprintf(" %s is a directory, not a group file.\r\n", shown);
    return;
  }
  cprintf("\r\n");
  sendopened(e, f.get(), shown);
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

// Sends the group file open as f, naming it name in the messages; its owner closes it.
void sendopened(cmdenv &e, FILE *f, const std::string &name) {
  groupread g = readgroup(f, name, HSIZE);
  if (g.how != groupread::READ || g.sum == groupread::SUMOK || sendanyway(g, name)) e.lastsend = e.link.sendgroup(g);
}
