// The link object: one per cable in use. It owns the transfer buffer h and its fill level
// hl, the start of the record being received (last), the model in use (ctype, the PC's
// machine id), the pace of the far end, the byte transport under the packet layer, the stop
// token its waits poll and the observer it tells what happens. Two link objects share
// nothing.
//
// Packets: machine id, command, 16-bit length, data and a 16-bit checksum of the data,
// received into h as records (the same bytes without the checksum).
//
//   linkobserver   what the link tells whoever shows it: trace lines, headers, progress
//   tilink         the packet layer (sendbyt, recvbyt, sendack, getack, gethdr, sendhdr), the
//                  receive (recv) and the send (sendgroup), talk mode's bytes
//   recvreport     what a receive met that its records alone do not tell
//   sendresult     how a send ended
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cable/transport.h"
#include "data/records.h"
#include "protocol.h"
#include "stop.h"

struct groupread;
struct linedev;

// Who sets the pace of the next byte's first bit, for the waits of a transfer: nobody watches
// them (no transfer under way: talk mode, a wait for the calculator's user to press SEND), the
// calculator may be waiting for its user (the first packet of a transfer the PC starts, the
// answer to a variable header the PC sends), or the calculator drives a transfer under way
// and answers without pause until it gives the transfer up. Within a byte, and within a
// packet once its first byte has passed, every wait of a watched transfer is steady.
enum farpace : uint8_t { FAR_UNWATCHED, FAR_ITSUSER, FAR_STEADY };

// Thrown by a steady wait whose far end has stayed still for longer than a calculator ever
// leaves it before it gives an exchange up (ms: how long it was still); caught by recv and
// sendgroup, which end their transfer with one line.
struct fargaveup {
  long ms;
};

// How far the data of a packet being received (gethdr) or sent (sendhdr) has come: done is
// the data bytes so far, from 0 up to the length, then PKT_DONE once the checksum has passed,
// or PKT_CUT when a break ends the packet. Never told for a packet without data.
enum : unsigned { PKT_DONE = ~0u, PKT_CUT = ~0u - 1 };

struct linkobserver {
  virtual ~linkobserver() = default;
  // A line of the link's trace, worded as the full-screen program shows it (with its CR and
  // LF, for the console's output rules).
  virtual void said(const std::string &text) { (void)text; }
  // A variable header came in, at off of b (the full-screen program shows it: dump_hdr).
  virtual void header(const recbuf &b, size_t off) { (void)b, (void)off; }
  // What was said shows now: a wait of unknown length follows.
  virtual void flush() {}
  // A variable's data comes next (a receive, after its header; a send, after clear to send):
  // its name as messages show it, and its data packets (a backup has three).
  virtual void variable(const std::string &name, int parts) { (void)name, (void)parts; }
  // The packet rec (its head, and its data so far) has come done bytes of its data.
  virtual void progress(const uint8_t *rec, unsigned done) { (void)rec, (void)done; }
};

// What a receive met that its records alone do not tell, for the commands that save them.
struct recvreport {
  enum outcome {
    DONE,      // the transfer ended as the protocol ends it
    OUTOFSTEP, // a header where data was due, or a name it already held: the calculator restarted
    GAVEUP,    // the calculator visibly gave the transfer up (the lines went idle mid-transfer)
    BADMODEL,  // a machine id of no known model
  } how = DONE;
  bool toobig = false;              // a packet did not fit in h: what came is kept, nothing more answered
  int badsums = 0;                  // packets with data kept although their checksum failed
  int resent = 0;                   // packets asked for again after a failed checksum
  int strays = 0;                   // packets that belong to no variable: data where none was due,
                                    // a length past the limit (its bytes then come as packets)
  std::vector<std::string> leftout; // variables under another machine id, left out of the file
  std::string why;                  // OUTOFSTEP, GAVEUP, BADMODEL: one line saying what happened
};

// How a send ended, for a caller that reports it in words of its own.
struct sendresult {
  // GAVEUP: the calculator stopped answering in the middle of the transfer (it gave it up)
  enum outcome { SENT, BADFILE, TOOBIG, NOACK, REFUSED, GAVEUP } how = SENT;
  uint32_t at = 0;      // NOACK, REFUSED: offset in h of the record the calculator did not take
  uint8_t reply = 0;    // REFUSED: the command byte it answered with in place of clear to send
  int vars = 0;         // variable headers the calculator took
  bool backup = false;  // the file holds a backup
};

// What gethdr read: a packet stored at hl, or one whose announced length is past the limit
// (its head stored, its data left on the link).
struct hdrread {
  enum outcome { STORED, TOOLONG } how = STORED;
  uint16_t len = 0;     // the data's length (0 for a command without data, and for TOOLONG)
  bool sumok = true;    // the checksum matched the data (always for a packet without data)
  bool full = false;    // a byte did not fit in h and was dropped
};

class tilink : private waitwatch {
public:
  tilink();                                          // unplugged
  explicit tilink(linedev &line);                    // the two-wire handshake on line (not owned)
  explicit tilink(std::unique_ptr<bytetransport> t); // any transport, owned
  ~tilink() override;
  tilink(const tilink &) = delete;
  tilink &operator=(const tilink &) = delete;

  uint8_t h[HSIZE] = {}; // the transfer buffer: packet records back to back
  uint16_t hl = 0;       // fill level of h
  uint16_t last = 0;     // offset of the record being received
  uint8_t ctype = TI85.pcid; // calculator model in use: 2 or 5; also the PC's machine id
  farpace pace = FAR_UNWATCHED;
  stoptoken stop;
  linkobserver *observer = &quiet; // never nullptr: quiet unless set
  // The link's own observer, which is told everything and shows nothing.
  linkobserver quiet;

  // The buffer's records as the data layer reads them.
  recbuf records() const { return recbuf{h, HSIZE, hl}; }
  // The model in use: the row of the table whose PC id ctype holds.
  const calcmodel &inuse() const { return ctype == TI82.pcid ? TI82 : TI85; }
  // The transport in use; another one takes its place (the old one is closed).
  bytetransport &transport() { return *t; }
  void settransport(std::unique_ptr<bytetransport> n);
  // Why the cable was lost, in a few words; empty while it works.
  std::string lostwhy() const { return t->lostwhy(); }

  // ---- bytes and packets ---------------------------------------------------------------
  // A byte, with the waits the pace asks for: a steady wait whose far end stays still throws
  // fargaveup, a stop throws linebreak (after the trace says so).
  void sendbyt(uint8_t b);
  uint8_t recvbyt();
  void sendack(uint8_t cmd);     // a packet without data, under ctype
  uint8_t getack();              // an answer, read to its end; its command
  hdrread gethdr();              // a packet into h at hl
  int sendhdr(const uint8_t *rec); // a record, again while the calculator asks for it; 0 when acknowledged
  void release() { t->release(); }

  // ---- transfers -------------------------------------------------------------------------
  // A transfer received into h from its start: expect counts the packets still due (0: a
  // transfer the calculator's user starts; 5: the answer to a screen request).
  recvreport recv(int16_t expect);
  // Sends the records a group file was read into (data/groupfile.h), or says why the file is
  // refused, with the message the reading gave.
  sendresult sendgroup(const groupread &g);

  // ---- talk mode -------------------------------------------------------------------------
  bytewait trysendbyt(uint8_t b, long ms);
  int tryrecvbyt(long ms);
  bool peerbegan() { return t->peerbegan(); }
  unsigned long farreads() { return t->farreads(); }
  void rest() { t->rest(); }

  // A line of the packet layer's trace, formatted as printf does, for the observer (said).
  void trace(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

private:
  friend struct pacekeeper;
  int stopnow() override;
  void moved() override;
  void idle() override;
  bool lost(const std::string &line) override;
  [[noreturn]] void broken(xfer how);
  void sendack(uint8_t id, uint8_t cmd);
  steadiness waits() const;
  std::unique_ptr<bytetransport> t;
};

// Sets the pace of a link while it lives; the pace before comes back at its end, the break
// included.
struct pacekeeper {
  tilink &l;
  farpace was;
  pacekeeper(tilink &link, farpace p) : l(link), was(link.pace) { link.pace = p; }
  ~pacekeeper() { l.pace = was; }
  pacekeeper(const pacekeeper &) = delete;
  pacekeeper &operator=(const pacekeeper &) = delete;
};
