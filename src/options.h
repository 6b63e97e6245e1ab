// The command line: the one-letter options that choose the serial port (-p1 .. -p4, -aHEX), the
// long options (the `longopts` table) that fill an `options`, the usage text of --help and the
// version.
//
//   options         the long options given (the one-letter options set the port)
//   startmodel      the model the link speaks at start-up, from the options
//   readargs        applies the arguments to the options and the port it is given, up to the
//                   first wrong one; no output
//   faultline       that fault as one line, for a program with no full screen
//   getcmdline      the full-screen program's reading: the port chooser with no arguments, the
//                   help pages and exit status 1 for a bad option
//   scriptargs      the arguments ask for transfers with no terminal
//   calcargs        the arguments ask for the virtual calculator alone (--calc)
//   contentargs     the arguments ask what files hold (--show, --export, --build)
//   usage, version  what --help and --version print
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/tokens.h" // printable, which the lines about options show their values through
#include "protocol.h"

// ---- the long options (the one-letter options -p and -a set the port) -----------------
struct options {
  std::string device;              // --device=PATH: serial device to drive
  int sim = 0;                     // --sim[=85|82|echo]: 85, 82, or -1 for the echo peer
  std::vector<std::string> simload;// --sim-load=FILE (repeatable)
  bool simbackup = false;          // --sim-send=backup
  long simmemory = -1;             // --sim-memory=BYTES (-1: the model's default)
  bool simquirks = false;          // --sim-quirks: acknowledges of packets with data carry their length
  std::string cable;               // --cable=PATH: shared-file cable to another process
  int calc = 0;                    // --calc[=85|82]: run only the virtual calculator
  int model = 0;                   // --model=85|82: the protocol to start with (0: the default)
  int pngscale = 4;                // --png-scale=N: image pixels a side per calculator pixel
  // Transfers run with no terminal, in the order given: --recv=FILE, --send=FILE,
  // --screen=FILE, --batch=DIR.
  enum scriptop { RECV, SEND, SCREEN, BATCH };
  std::vector<std::pair<scriptop, std::string>> script;
  double timeout = 0;              // --timeout=SECONDS: give up a wait on the calculator (0: wait)
  std::string gray;                // --gray=PATH: a GrayLink on this serial device ("pty": --calc makes one)
  int silver = 0;                  // --silver[=N]: the N-th SilverLink (1 the first; 0 none)
  bool keepdamaged = false;        // --keep-damaged: a script receive saves a damaged transfer anyway
  bool senddamaged = false;        // --send-damaged: --send sends a file whose checksum fails anyway
  // What a file holds, with no cable: --show FILE..., --export=DIR FILE..., --build=OUT SOURCE...
  enum contentop { NOCONTENT, SHOW, EXPORT, BUILD } content = NOCONTENT;
  std::string contentto;           // --export's DIR, --build's OUT
  std::vector<std::string> files;  // the FILE or SOURCE arguments
  bool ascii = false;              // --ascii: text in the ASCII spelling
  // --name=NAME: the program name of the SOURCE that follows it, by that SOURCE's index in files
  std::vector<std::pair<size_t, std::string>> names;
};

// The PC id of the model the link speaks at start-up, from --sim and --model (--model wins),
// or now when they name none.
inline uint8_t startmodel(const options &o, uint8_t now) {
  if (o.sim == TI82.number) now = TI82.pcid; // the virtual TI-82 is spoken to as a TI-82 from the start
  if (o.model) now = o.model == TI82.number ? TI82.pcid : TI85.pcid;
  return now;
}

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
// Applies the arguments to o and port, in order, up to the first one that is wrong; no
// output. wants (if given) is told whether --help or --version came before that.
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
extern const char version[];            // "Marrowquill (MARQIL) v1.03t"
