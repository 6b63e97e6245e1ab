// The save modes and the procedures the commands are made of; the shared globals come with
// it (state.h), and the protocol's facts (command codes, machine ids, the models) are
// protocol.h's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cable/choose.h"
#include "linebreak.h"
#include "protocol.h"
#include "state.h"

// The protocol's facts (commands, machine ids, the models' table) are in protocol.h.
// The model in use: the row of the table whose PC id ctype holds.
inline const calcmodel &inuse() { return ctype == TI82.pcid ? TI82 : TI85; }

// A byte of h; a byte beyond the buffer's capacity reads as 0.
inline uint8_t hbyte(size_t off) { return off < HSIZE ? h[off] : 0; }

// The length field of the record at off (bytes 2 and 3, low byte first).
inline uint16_t reclen(size_t off) { return static_cast<uint16_t>(hbyte(off + 2) | hbyte(off + 3) << 8); }

// Offset of the record after the one at off: 4 + its length field, or just 4 for a command
// that carries no data (acknowledge, clear to send, end of transmission), whose length field
// calculators may fill with anything.
inline uint32_t recnext(uint32_t off) {
  return off + 4 + (dataless(hbyte(off + 1)) ? 0 : reclen(off));
}

// ---- the pace of the far end ------------------------------------------------------------
// Who sets the pace of the next byte's first bit, for the waits of a transfer: nobody watches
// them (no transfer under way: talk mode, a wait for the calculator's user to press SEND), the
// calculator may be waiting for its user (the first packet of a transfer the PC starts, the
// answer to a variable header the PC sends), or the calculator drives a transfer under way
// and answers without pause until it gives the transfer up. Within a byte, and within a
// packet once its first byte has passed, every wait of a watched transfer is steady.
enum farpace : uint8_t { FAR_UNWATCHED, FAR_ITSUSER, FAR_STEADY };
// Sets pace while it lives; the pace before comes back at its end, the break included.
struct pacekeeper {
  farpace was;
  explicit pacekeeper(farpace p) : was(pace) { pace = p; }
  ~pacekeeper() { pace = was; }
  pacekeeper(const pacekeeper &) = delete;
  pacekeeper &operator=(const pacekeeper &) = delete;
};
// A packet whose checksum fails is answered with "checksum error, please resend" (C_ERR), and
// its sender sends it again: up to this many times in a row. A receive then acknowledges the
// packet and keeps it as it came, counted in badsums; a send gives up.
enum { RESENDS = 3 };

// A calculator gives up an exchange that has made no progress for about 2 s (the virtual
// calculator after exactly 2 s). A steady wait whose lines have been still for half as long
// again, counted from when the wait began or the lines last changed in it, has lost its far
// end: it gave up, or went away. A PC stopped for longer than that sees so at its next sample.
enum : long { CALC_GIVEUP_MS = 2000, FAR_GAVEUP_MS = CALC_GIVEUP_MS * 3 / 2 };
// Thrown by a steady wait whose lines have stayed still for longer than a calculator ever
// leaves them before it gives an exchange up (ms: how long they were still); caught by recv
// and sendgroup, which end their transfer with one line.
struct fargaveup { long ms; };
// The same for a cable that carries whole bytes: farsince() when a byte's wait begins, then
// farstill(that) at each of its timeouts, which throws fargaveup once a steady wait has
// lasted as long.
long farsince();
void farstill(long since);

// ---- save modes ------------------------------------------------------------------------
enum { SAVE_ALL = 0, SAVE_SCREEN = 1, SAVE_VAR = 2 };

// ---- non-local exits -------------------------------------------------------------------
// linebreak (linebreak.h): thrown when a wait is broken; caught by the command loop.
// Thrown in place of exit() so that every owner unwinds (terminal restored, file closed).
struct progexit { int status; };
[[noreturn]] void doexit(int status);

// The PC id of the model the link speaks at start-up, from --sim and --model (--model wins),
// or now when they name none.
inline uint8_t startmodel(const options &o, uint8_t now) {
  if (o.sim == TI82.number) now = TI82.pcid; // the virtual TI-82 is spoken to as a TI-82 from the start
  if (o.model) now = o.model == TI82.number ? TI82.pcid : TI85.pcid;
  return now;
}

// ---- the line: opened after the command line is read -----------------------------------
// openline(opt, port) (cable/choose.h) opens the backend the options choose.
int runcalc();      // --calc: the virtual calculator alone on a cable; returns exit status
int runcalcgray();  // --calc --gray=pty: the virtual calculator behind a GrayLink on a pseudo-terminal

// ---- procedures shared between the parts of the program ----------------------------------
// All record arguments point into h.
// bit link and packets (link/)
uint8_t getbit();
void sendbyt(uint8_t b);
uint8_t recvbyt();
int bitavail();
// Talk mode's bytes, whose far end may leave or begin a byte at the same instant: as
// sendbyt and recvbyt, but a wait for the far end's next move gives up after ms (the lines
// released). tryrecvbyt returns -1 then, and the bits taken so far are dropped.
enum bytewait {
  BYTE_DONE,      // the far end took every bit
  BYTE_NOANSWER,  // a bit was not taken in time: nobody there, or a byte of the far end's met it
  BYTE_PEERFIRST, // nothing sent: the far end had begun a byte
};
bytewait trysendbyt(uint8_t b, long ms);
int tryrecvbyt(long ms);
void sendack(uint8_t cmd);
uint8_t getack();
uint16_t gethdr();
int sendhdr(uint8_t *rec);
// receive and send (link/)
void recv(int16_t expect);
// What the last recv met that its records alone do not tell, for the commands that save them.
struct recvreport {
  enum outcome {
    DONE,      // the transfer ended as the protocol ends it
    OUTOFSTEP, // a header where data was due, or a name it already held: the calculator restarted
    GAVEUP,    // the calculator visibly gave the transfer up (the lines went idle mid-transfer)
    BADMODEL,  // a machine id of no known model
  } how = DONE;
  int badsums = 0;                  // packets with data kept although their checksum failed
  int resent = 0;                   // packets asked for again after a failed checksum
  int strays = 0;                   // packets that belong to no variable: data where none was due,
                                    // a length past the limit (its bytes then come as packets)
  std::vector<std::string> leftout; // variables under another machine id, left out of the file
  std::string why;                  // OUTOFSTEP, GAVEUP, BADMODEL: one line saying what happened
};
// Sends the records a group file was read into (data/groupfile.h), or says why the file is
// refused, with the message the reading gave.
struct groupread;
void sendgroup(const groupread &g);
// How the last sendgroup ended, for a caller that reports it in words of its own.
struct sendresult {
  // GAVEUP: the calculator stopped answering in the middle of the transfer (it gave it up)
  enum outcome { SENT, BADFILE, TOOBIG, NOACK, REFUSED, GAVEUP } how = SENT;
  uint32_t at = 0;      // NOACK, REFUSED: offset in h of the record the calculator did not take
  uint8_t reply = 0;    // REFUSED: the command byte it answered with in place of clear to send
  int vars = 0;         // variable headers the calculator took
  bool backup = false;  // the file holds a backup
};
// calculator data (data/)
uint8_t dump_hdr(uint8_t *rec);
void savefile(int mode, uint8_t *rec);
// save prompt (tools/)
int getfile();     // 1: `file` is open for writing the file named in fname
bool openfile(const char *name); // opens name as getfile does, with no prompt; false (errno set) if it cannot
bool closefile();  // finishes the file getfile opened; false (and a message) when it could not be written
void dropfile();   // abandons whatever `file` holds open (after a break)
// Writes to and positions `file` through the file calls of tools/tools.h (fileops), remembering
// the first failure.
size_t filewrite(const void *p, size_t n); // bytes actually written
bool fileseek(long off);                   // from the start of the file
int fileerror(); // errno of the first failure since getfile opened the file (0: none)
