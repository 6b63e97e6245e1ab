// The command line: the one-letter options that choose the serial port (-p1 .. -p4, -aHEX), the
// long options (the `longopts` table) that fill `opt`, the usage text of --help and the version.
//
//   readargs        applies the arguments to opt and port up to the first wrong one; no output
//   faultline       that fault as one line, for a program with no full screen
//   getcmdline      the full-screen program's reading: the port chooser with no arguments, the
//                   help pages and exit status 1 for a bad option
//   scriptargs      the arguments ask for transfers with no terminal
//   calcargs        the arguments ask for the virtual calculator alone (--calc)
//   contentargs     the arguments ask what files hold (--show, --export, --build)
//   usage, version  what --help and --version print
#pragma once
#include <string>

// The first argument the command line got wrong. A CONFLICT is an option that chooses a cable
// when an option before it chose a different one (two of the same kind, such as -p1 -p2 or
// --sim=82 --sim, are no conflict: the last holds).
struct argfault {
  enum kind { NONE, UNKNOWN, NOVALUE, BADVALUE, CONFLICT } kind = NONE;
  std::string arg;        // as given, with its value when that was the next argument
  std::string must;       // BADVALUE: what the value must be ("the value must be 1 to 64")
  std::string other = {}; // CONFLICT: the option that chose the other cable, as given
};
enum class argwant { RUN, HELP, VERSION }; // --help or --version came before any fault
// Applies the arguments to opt and port, in order, up to the first one that is wrong; no
// output. wants (if given) is told whether --help or --version came before that.
argfault readargs(int argc, char **argv, argwant *wants = nullptr);
// "bad option --png-scale=65: the value must be 1 to 64",
// "bad option --sim: --device=/dev/ttyUSB0 chooses another cable"
std::string faultline(const argfault &f);
// An argument, or a name from the link or a file, as a line may show it, so that nothing in
// it drives the terminal: a C0 control or DEL as ?, and as \xHH each byte of a C1 control
// (U+0080-U+009F), of a mark, embedding, override or isolate of the text's direction
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and each byte that is not part of
// well-formed UTF-8. Other UTF-8 characters (é, 日, θ) and the backslash stay as they are.
std::string printable(const std::string &a);
void getcmdline(int argc, char **argv);
bool scriptargs(int argc, char **argv); // --recv, --send, --screen or --batch, with or without a value
bool calcargs(int argc, char **argv);   // --calc, with or without a value
bool contentargs(int argc, char **argv); // --show, --export or --build, with or without a value
void usage();                           // the text of --help, on standard output
extern const char version[];            // "Marrowquill (MARQIL) v1.03t"
