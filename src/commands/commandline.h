// The command line: the one-letter options that choose the serial port (-p1 .. -p4, -aHEX), the
// long options (the `longopts` table) that fill an `options` (options.h), the usage text of
// --help and the version.
//
//   readargs        applies the arguments to the options and the port it is given, up to the
//                   first wrong one; no output
//   faultline       that fault as one line, for a program with no full screen
//   getcmdline      the full-screen program's reading: the port chooser with no arguments, the
//                   help pages and exit status 1 for a bad option
//   scriptargs      the arguments ask for transfers with no terminal
//   calcargs        the arguments ask for the virtual calculator alone (--calc)
//   contentargs     the arguments ask what files hold (--show, --export, --build)
//   usage, version  what --help and --version print
//   completion      what --completion=bash|zsh prints: the shell completion (completion.h)
#pragma once
#include <cstdint>
#include <string>

#include "data/tokens.h" // printable, which the lines about options show their values through
#include "options.h"

// The first argument the command line got wrong. A CONFLICT is an option that chooses a cable
// when an option before it chose a different one (two of the same kind, such as -p1 -p2 or
// --sim=82 --sim, are no conflict: the last holds).
struct argfault {
  enum kind { NONE, UNKNOWN, NOVALUE, BADVALUE, CONFLICT } kind = NONE;
  std::string arg;        // as given, with its value when that was the next argument
  std::string must;       // BADVALUE: what the value must be ("the value must be 1 to 64")
  std::string other = {}; // CONFLICT: the option that chose the other cable, as given
};
// --help, --version or --completion came before any fault
enum class argwant { RUN, HELP, VERSION, COMPLETION };
// Applies the arguments to o and port, in order, up to the first one that is wrong; no
// output. wants (if given) is told whether --help, --version or --completion came before that.
argfault readargs(int argc, char **argv, options &o, uint16_t &port, argwant *wants = nullptr);
// "bad option --png-scale=65: the value must be 1 to 64",
// "bad option --sim: --device=/dev/ttyUSB0 chooses another cable"
std::string faultline(const argfault &f);
// The full-screen program's reading of the arguments into o and port: with none, the port
// chooser; a bad one is named above the help pages, and the program ends with status 1.
void getcmdline(int argc, char **argv, options &o, uint16_t &port);
bool scriptargs(int argc, char **argv); // --recv, --send, --screen or --batch, with or without a value
bool calcargs(int argc, char **argv);   // --calc, with or without a value
bool contentargs(int argc, char **argv); // --show, --export or --build, with or without a value
void usage();                           // the text of --help, on standard output
// The shell completion script for "bash" or "zsh" (--completion), made from the option table.
std::string completion(const std::string &shell);
extern const char version[];            // "Marrowquill (MARQIL) v1.03t"
