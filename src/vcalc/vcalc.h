// The virtual calculator: a TI-85 or TI-82 at the far end of a cable, and the echo peer.
//
// Two layers, both advanced only by peer::step:
//   vlink    the calculator's end of the four-step bit handshake (send: pull D for a 1 or R
//            for a 0, wait for both lines low, release, wait for both high; receive: see a
//            line pulled, pull the other, wait for the sender's line to go high, release),
//            bytes least significant bit first, an outgoing byte queue, and hooks that make
//            it misbehave (late answers, a line held low, a dropped or flipped bit, silence).
//   vcalc    the packet exchanges of a real calculator: it sends its memory as a group (or a
//            backup) when the PC listens on an idle link, answers a screen request, receives
//            variables and backups, and gives up an exchange that the PC abandons.
// The calculator shares the protocol's tables (protocol.h) and the group-file reader
// (data/groupfile.h) with the PC side, but none of the PC's link procedures.
#pragma once
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cable/peer.h"
#include "clock.h"
#include "protocol.h"

// ---- the link side --------------------------------------------------------------------

struct linefaults {
  int late = 0;          // steps each reaction waits once its cause is seen
  uint8_t hold = 0;      // PULL_D / PULL_R: lines held low ...
  long holdfrom = 0;     // ... from this step on (the first step is 0) ...
  long holdsteps = -1;   // ... for this many steps (-1: for ever)
  long dropbyte = 0;     // the n-th byte sent (1 = the first, 0 = none) goes out without ...
  int dropbit = 0;       // ... this bit (0-7): seven bits only
  long flipbyte = 0;     // the n-th byte sent (0 = none) goes out with ...
  int flipbit = 0;       // ... this bit inverted
  long silentafter = -1; // after this many bytes (sent and received) it answers nothing more
};

class vlink {
public:
  linefaults faults;

  // One step: sees the line levels, returns this end's pulls.
  uint8_t step(bool dhigh, bool rhigh);
  // The byte that the last step completed, if it completed one.
  bool received(uint8_t &b) const;
  void send(const uint8_t *p, size_t n);
  void send(const std::vector<uint8_t> &v) { send(v.data(), v.size()); }
  // The queued bytes not yet begun, taken off the queue (for a cable that carries bytes).
  std::vector<uint8_t> take();
  // In the middle of a byte, or bytes waiting to go out.
  bool busy() const { return mode != IDLE || rxbits != 0 || qpos < queue.size(); }
  // Between bytes with bytes to send: its next steps start one, whatever the other end does.
  bool tosend() const { return mode == IDLE && rxbits == 0 && qpos < queue.size(); }
  // The last step saw other levels than the one before, or changed the pulls, or completed
  // a byte: the exchange is moving.
  bool moved() const { return movedflag; }
  // Consecutive steps, up to this one, that saw both lines high.
  long idlerun() const { return idle; }
  bool silent() const { return mute; }
  uint8_t pulls() const { return mine | heldnow(); }
  // Releases the lines and forgets the queue and any partial byte.
  void reset();
  // The same, for an exchange given up: a line still pulled by the other end is not taken
  // for a new bit until both lines have read high, and the idle run counts from 0 again.
  void drop();
  // The same for a new far end, whose pulls are its own: read as they are.
  void fresh();

  long steps = 0, bytesout = 0, bytesin = 0;
  long bitsacked = 0; // bits sent that the other end acknowledged

private:
  enum mode_t { IDLE, TX_ACK, TX_REL, RX_REL };
  uint8_t heldnow() const;
  bool react(bool cause);
  void startbyte();
  bool nextbit();

  mode_t mode = IDLE;
  uint8_t mine = 0;         // our own pulls (holds apart)
  uint8_t lastout = 0;      // the pulls the last step returned
  int wait = 0;             // steps a seen cause has waited (late answers)
  // sending
  std::vector<uint8_t> queue;
  size_t qpos = 0;
  uint8_t txbits[8];
  int txn = 0, txi = 0;
  // receiving
  uint8_t rxval = 0;
  int rxbits = 0;
  uint8_t watch = 0;        // the sender's line, awaited high
  bool gotbyte = false;
  uint8_t got = 0;
  bool settle = false;      // after a drop: nothing is read until both lines read high
  // observation
  long idle = 0;
  int prevlv = -1;
  bool movedflag = false, mute = false;
};

// A peer built on vlink that gives up an exchange making no progress for giveupms of its own
// clock: it releases its lines and forgets the exchange, so the next one starts on idle lines.
// A peer stepped at every read of the other end sees the time at its next step; one with a
// clock of its own (the calculator in its own process) also sees it through tick.
//
// It also keeps what a calculator's user knows of the PC by looking at it: whether the PC
// listens now, and whether it may still be inside a transfer that the calculator gave up.
// The PC's reads come in stretches; a pause of rearmms between two reads ends a stretch (the
// PC is back at its prompt, or gone). The user presses SEND (maysend) only while
//  - a PC holds the far end (present; always, on the simulated cable);
//  - the calculator is armed: a give-up of an exchange that the PC took part in (it
//    acknowledged a bit or sent a byte) disarms it, for the PC may still wait inside that
//    transfer (stopped for a while, or starved of the processor, it comes back into the same
//    wait). So does joining a cable where a PC already is: it may be in the middle of a
//    transfer with the calculator before. Armed again once the PC has visibly ended that
//    transfer: a stretch of its reads that began after the give-up has ended (a PC that
//    sees the calculator gave up says so and leaves its wait), another PC took the far
//    slot (restart), or it has listened listenms without a pause since the give-up (longer
//    than any PC stays in a transfer that the far end gave up: it listens anew);
//  - and, when the calculator's own SEND was its last exchange, the PC has listened for
//    repeatms since that SEND ended: a person presses SEND once a transfer, seconds apart,
//    and a PC that receives transfer after transfer gets them at that pace. Only stretches
//    of reads count as listening; a pause shorter than repeatms between them (the PC saving
//    what came) neither counts nor starts afresh. After a longer pause (the user at the PC's
//    prompt) or an exchange the PC began, the next SEND comes at once.
class linkpeer : public peer {
public:
  vlink link;
  long giveupms = 2000; // an exchange that makes no progress this long is given up
  long rearmms = 100;   // a pause of the PC's reads this long ends a stretch of them
  long repeatms = 1000; // SEND again, to a PC that has listened this long since the last one
  // After a give-up, a PC that listens this long without a pause listens anew: a PC's wait
  // inside the given-up transfer ends 3 s after the lines last moved (the release at the
  // give-up), and this leaves it 2 s more.
  long listenms = 5000;
  long giveups = 0;
  bool armed = true;
  bool present = true;  // a PC holds the far end
  uint8_t step(bool dhigh, bool rhigh) final;
  uint8_t tick() final;
  // The far end has read the lines (now, in ms). A cable that steps this peer at every read
  // need not call it: each step is one. One that steps it on other occasions too (its own
  // clock, a change of the lines) calls it before the step that a read brings.
  void farread(int64_t now);
  // The far end's place changed: whatever exchange was under way is over, as a calculator's is
  // when its cable is plugged into another PC, and the idle run counts from 0.
  enum farchange {
    FAR_NEW,     // another PC took the place: it starts afresh, and the calculator with it
    FAR_NONE,    // the place is free: nothing is sent until a PC comes
    FAR_UNKNOWN, // the calculator came to a cable where a PC already is, maybe in a transfer
  };
  void restart(farchange why = FAR_NEW);

  // Byte-level use, on a cable that carries whole bytes (a GrayLink): the same exchanges
  // without the bit handshake and without step. feed hands over a byte that came in; take
  // returns the bytes queued to go out since the last take.
  void feed(uint8_t b) { onbyte(b); }
  std::vector<uint8_t> take() { return link.take(); }
  bool exchanging() const { return link.busy() || inexchange(); }
  void giveup(); // gives up the exchange under way, as step does after giveupms

protected:
  virtual void onbyte(uint8_t b) = 0;   // a byte arrived
  virtual void onidle() {}              // nothing under way this step
  virtual bool inexchange() const { return false; }
  virtual void abandon() {}             // the exchange was given up
  // The calculator's user may press SEND now, as far as the PC is concerned (see above).
  bool maysend() const;
  // How long the PC has listened on the idle link, in ms: on a cable that tells the PC's reads
  // by the clock (farread), the time since both the idle run and the stretch of its reads
  // began, while the stretch lasts; 0 elsewhere (there the idle run's steps are its reads).
  int64_t listenedidle() const;
  // The calculator's own SEND is over (a later one waits for repeatms), or an exchange that
  // the PC began is under way (the next SEND is a first one again).
  void sendended();
  void pcbegan() { sentlast = false; }

private:
  bool giveup(int64_t now);
  void noteread(int64_t now);
  bool tookpart() const { return link.bytesin != heardat || link.bitsacked != ackedat; }
  bool wasbusy = false;
  int64_t tnow = 0;                     // the time of this step or tick
  int64_t tprog = 0;
  long heardat = 0;                     // bytes received when the exchange began
  long ackedat = 0;                     // bits of ours acknowledged then
  int64_t tlook = -1;                   // the time of the far end's latest read
  bool readsknown = false;              // farread is called by the cable
  int64_t tstretch = 0;                 // when the current stretch of its reads began
  int64_t tidle = 0;                    // when the current idle run began
  int64_t tdisarm = 0;                  // when the calculator was last disarmed
  bool sentlast = false;                // its own SEND was the last exchange ...
  int64_t listened = 0;                 // ... and the PC has listened this long since
};

// Sends back every byte it receives, and nothing else.
class vecho : public linkpeer {
protected:
  void onbyte(uint8_t b) override { link.send(&b, 1); }
};

// ---- the calculator -------------------------------------------------------------------

// A variable as the link carries it: the header packet's data and the data packet's.
struct vvar {
  std::vector<uint8_t> hdr;  // TI-85: size(2) type namelen name; TI-82: size(2) type name(8)
  std::vector<uint8_t> data;
  uint8_t type() const { return hdr.size() > 2 ? hdr[2] : 0; }
};

// A memory backup: its header data (data length 1, type, data lengths 2 and 3, address)
// and its three data parts.
struct vbackup {
  std::vector<uint8_t> hdr;
  std::vector<uint8_t> part[3];
};

struct protofaults {
  long badsum = 0;          // the n-th packet sent (1 = the first) carries a wrong checksum
  long longpkt = 0;         // the n-th packet sent announces longlen data bytes and ends
  uint16_t longlen = 0x8001; //   after its four head bytes
  long flood = 0;           // a group sent is padded with filler programs to this many bytes
  uint8_t nocts = 0;        // a header is answered with this command in place of clear to send
  long rxbad = 0;           // from the n-th packet received (1 = the first) that carries data, ...
  long rxbadfor = 1;        // ... this many in a row are taken as damaged: asked for again
};

class vcalc : public linkpeer {
public:
  // model 85 or 82; memory: free bytes after a reset (-1: the model's own figure)
  explicit vcalc(int model, long memory = -1);

  const calcmodel &facts;         // its row of the models' table
  const int model;                // 85 or 82
  const uint8_t id;               // machine id: 0x85 or 0x82
  long memory;                    // free memory after a reset
  bool quirks = false;            // acknowledges of packets with data carry their length
  bool sendbackup = false;        // SEND sends a backup instead of the group
  // Idle steps of a listening PC before the user presses SEND; where the PC's reads are told by
  // the clock (a PC that sleeps between its looks at an idle link), as many ms of its listening
  // do as well.
  long sendafter = 300;
  protofaults faults;

  std::vector<vvar> vars;
  vbackup backup;                 // the backup that SEND sends: received, loaded, or (when
  bool hasbackup = false;         //   there is none) made from the variables
  std::vector<uint8_t> screen;    // 1,024 bytes (TI-85) or 768 (TI-82), 8 pixels a byte

  void demo();                    // the demo memory and screen (the constructor calls it)
  void clear();                   // no variables, no backup
  // Adds the variables, backup or screen of a group file; false and a message in err when it
  // cannot be read or is not a group file of this model.
  bool load(const std::string &path, std::string &err);
  // The same for a group file's bytes; why (empty: they were taken) in the words of err.
  std::string load(const uint8_t *p, size_t n);
  long freemem() const;
  // The user presses SEND (byte-level use): the memory goes out as on a listening PC's
  // idle link. False, and nothing done, while an exchange is under way.
  bool presssend();
  bool idle() const { return st == ST_IDLE && rxpos == 0 && !link.busy(); }
  const vvar *find(const std::vector<uint8_t> &name) const;
  bool samevar(const vvar &a, const vvar &b) const; // b is stored in a's place
  std::vector<uint8_t> name(const vvar &v) const;
  vvar makevar(uint8_t type, const std::vector<uint8_t> &name, std::vector<uint8_t> data) const;
  vbackup makebackup() const;

  // What happened, for tests: the packets of either direction, the latest few thousand
  // (len is the length field; data what came or went with it).
  struct pkt { bool out; uint8_t id, cmd; uint16_t len; std::vector<uint8_t> data; };
  std::vector<pkt> log;
  long packetsout = 0;
  long datain = 0;                // packets with data received
  size_t logbytes = 0;            // the data the log holds

protected:
  void onbyte(uint8_t b) override;
  void onidle() override;
  bool inexchange() const override { return st != ST_IDLE || rxpos != 0; }
  void abandon() override;

private:
  enum state_t {
    ST_IDLE,
    ST_TXCTS,   // sent a header: waiting for the PC's acknowledge and clear to send
    ST_TXACK,   // sent a data part: waiting for its acknowledge
    ST_TXEOT,   // sent the end of transmission: waiting for its acknowledge
    ST_TXSCR,   // sent the screen: waiting for its acknowledge
    ST_RXDATA,  // accepted a header: waiting for its data parts
  };
  struct outvar { std::vector<uint8_t> hdr; std::vector<std::vector<uint8_t>> parts; };

  void packet(uint8_t cmd, const uint8_t *data, uint16_t len);
  void packet(uint8_t cmd, const std::vector<uint8_t> &d) {
    packet(cmd, d.data(), static_cast<uint16_t>(d.size()));
  }
  void ack(uint16_t acked);
  void note(pkt p);
  void handle();                   // a whole packet has arrived
  void header(bool sumok);
  void skip(uint8_t why);          // a skip packet with its reason
  bool fits(size_t n, size_t m) const;
  bool fitspart(size_t n) const;
  void pressesend();
  void sendnext();
  void store(const vvar &v);
  long cost(const vvar &v) const;

  state_t st = ST_IDLE;
  // sending
  std::vector<outvar> out;
  size_t outi = 0, parti = 0;
  bool outgroup = false;
  // receiving
  uint8_t rxhead[4] = {};
  std::vector<uint8_t> rxdata;
  size_t rxpos = 0, rxneed = 0;    // bytes of the current packet so far, and in all
  uint16_t rxsum = 0, rxcs = 0;    // the data's sum, and the checksum that came with it
  vvar rxvar;
  bool rxisbackup = false;
  size_t rxparts = 0;
  vbackup rxbk;
};

// Draws a demo screen or picture into bits: 8 pixels a byte, the leftmost in bit 7, rows top
// to bottom. The label in large letters, with a graph (sine over axes) or a circle.
void drawdemo(std::vector<uint8_t> &bits, int width, int height, const char *label, bool graph);

// ---- the calculator alone (--calc) ----------------------------------------------------

struct options;
// The virtual calculator of the model --calc asks for, with the --sim-* options of o; nullptr,
// with the message on standard error, when it cannot be made.
std::unique_ptr<vcalc> calcfromoptions(const options &o);
// --calc: the virtual calculator alone on the cable file of --cable; returns the exit status.
int runcalc(const options &o);
// What runcalc does once the calculator has joined its cable: serves it, and the cable files
// that come after it at path, until stopsig is set. Says what happens on standard error.
class cablefile;
int servecalc(vcalc &calc, std::unique_ptr<cablefile> cable, const std::string &path,
              const volatile sig_atomic_t &stopsig);
// --calc --gray=pty: the virtual calculator behind a GrayLink on a pseudo-terminal.
int runcalcgray(const options &o);


// ---- the peer the options ask for ---------------------------------------------------------

struct options;
struct linedev;
// The peer the options ask for: the virtual TI-85 or TI-82 (o.sim, or o.calc when only the
// calculator runs), or the echo peer (o.sim == -1). nullptr and a message in err when it
// cannot be built (a --sim-load file that cannot be read).
std::unique_ptr<peer> makepeer(const options &o, std::string &err);
// The simulated cable with the virtual calculator (or the echo peer) at its far end.
std::unique_ptr<linedev> makesimline(const options &o, std::string &err);
