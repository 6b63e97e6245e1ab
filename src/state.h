// The program's shared state: the few globals that the commands, the link and the file
// formats share, under the names the program has always used. They are defined in state.cpp,
// in the core library; resetglobals puts every one back as it is at start-up.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "protocol.h" // HSIZE

enum farpace : uint8_t; // who sets the pace of the far end (tidef.h)
struct recvreport;      // what the last receive met (tidef.h)
struct sendresult;      // how the last send ended (tidef.h)

// ---- the long options (the one-letter options -p and -a set `port`) -------------------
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

// ---- the globals -----------------------------------------------------------------------
extern uint16_t port;            // base I/O address of the serial port (0x3F8 at start)
extern uint8_t ctype;            // calculator model in use: 2 or 5; also the PC's machine id
extern uint8_t h[HSIZE];         // the transfer buffer: packet records back to back
extern uint16_t hl;              // fill level of h
extern uint16_t last;            // offset of the record being received
extern FILE *file;               // the one open transfer file
extern unsigned char fname[130]; // file-name line buffer (cgets layout)
extern const char *def_sl1, *def_sl2; // default status texts
extern int16_t zcnt;             // zero samples still allowed in one run
extern bool hfull;               // set by gethdr when a packet did not fit in h
extern int sumfails;             // packets with data whose checksum failed, counted by gethdr
// Told how far the data of a packet being received (gethdr) or sent (sendhdr) has come:
// rec is the packet's record (its head; and its data so far, where it lies in h), done the
// data bytes so far, from 0 up to the length, and then PKT_DONE once the checksum has
// passed, or PKT_CUT when a break ends the packet. Never called for a packet without data.
// nullptr: nobody is told.
enum : unsigned { PKT_DONE = ~0u, PKT_CUT = ~0u - 1 };
extern void (*pktprogress)(const uint8_t *rec, unsigned done);
extern farpace pace;             // the pace of the far end in the waits of a transfer (tidef.h)
extern options opt;              // the long options given
extern recvreport lastrecv;      // what the last recv met that its records alone do not tell
extern sendresult lastsend;      // how the last sendgroup ended

void init();         // points def_sl1 and def_sl2 at the default status texts
// The program's state back to its start-up values, as a run of the program begins; the seams
// a test installs to run it (a fileseam, ...) stay, and end with their installers.
void resetstate();
// Every piece of shared state back to its start-up value, the wait a test installed in the
// save's file handling included (tests).
void resetglobals();
