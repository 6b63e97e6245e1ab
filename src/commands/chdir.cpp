// The C command: the current directory changes to the one typed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "commands/commands.h"
#include "console/console.h"

namespace {

// perror, where the user sees it: through the console when standard error is this terminal.
void reporterror(const char *what) {
  int e = errno;
  struct stat se, so;
  if (isatty(1) && isatty(2) && fstat(2, &se) == 0 && fstat(1, &so) == 0 && se.st_rdev == so.st_rdev) {
    cprintf("%s: %s\r\n", what, strerror(e));
  } else {
    errno = e;
    perror(what);
  }
}

} // namespace

void changedir() {
  cprintf(" Change to what directory? >");
  unsigned char dirbuf[130] = {128}; // the line buffer: at most 128 characters
  textcolor(11);
  std::string d; // as typed, every character kept
  cgets(dirbuf, &d);
  textcolor(15);
  if (linegivenup()) { // Esc or Ctrl-C: the directory stays
    cprintf("\r\n");
    return;
  }
  if (chdir(d.c_str()) != 0) {
    reporterror("chdir()");
    return;
  }
  // No drive letters here: the line shows the whole path of the new directory.
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "?");
  cprintf("\r Directory changed to %s.\n\r       ", screenname(cwd).c_str());
}
