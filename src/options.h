// What the command line asked for (commands/commandline.h reads it): every layer may read it,
// handed the options as a const reference.
//
//   options         the long options given (the one-letter options set the port)
//   startmodel      the model the link speaks at start-up, from the options
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
  std::string completion;          // --completion=bash|zsh: the shell completion to print (for the build)
};

// The PC id of the model the link speaks at start-up, from --sim and --model (--model wins),
// or now when they name none.
inline uint8_t startmodel(const options &o, uint8_t now) {
  if (o.sim == TI82.number) now = TI82.pcid; // the virtual TI-82 is spoken to as a TI-82 from the start
  if (o.model) now = o.model == TI82.number ? TI82.pcid : TI85.pcid;
  return now;
}
