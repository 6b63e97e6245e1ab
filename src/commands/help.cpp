// The H command: the help pages, with the usage line under the program's own name.
#include "commands/commands.h"
#include "shell/shell.h"

void help(const char *progname) { syntax(progname); }
