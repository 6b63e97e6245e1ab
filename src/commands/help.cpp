// The H command: the help pages, with the usage line under the program's own name.
#include "commands/commands.h"
#include "shell/shell.h"

namespace {
const char *progname = "marqil";
} // namespace

void setprogname(const char *name) { progname = name; }

void help() { syntax(progname); }
