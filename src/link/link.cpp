// The two-wire bit link and the packet layer on top of it.
//
// Bits: every bit is a four-step handshake on lines D and R (the sender pulls D for a 1 or
// R for a 0, the receiver pulls the other line, the sender releases, the receiver releases).
// Every wait samples the lines through getbit, which is also where a wait is broken: by the
// user (both Shift keys, or Ctrl-C) or by both lines staying low too long.
//
// Packets: machine id, command, 16-bit length, data and a 16-bit checksum of the data,
// received into the transfer buffer h as records (the same bytes without the checksum).
#include <cstdint>
#include <exception>

#include "cable/bytecable.h"
#include "cable/simcable.h"
#include "clock.h"
#include "cable/line.h"
#include "report.h"
#include "tidef.h"

namespace {

// A line sample: the status register's bits 5 and 4 moved down to bits 1 and 0.
enum : uint8_t {
  LS_RHIGH = 0x01, // line R reads high
  LS_DHIGH = 0x02, // line D reads high
  LS_BOTHLOW = 0,  // a bit together with its acknowledgment
  LS_DLOW = LS_RHIGH,  // line D pulled: a 1 bit offered, or a 0 bit acknowledged
  LS_RLOW = LS_DHIGH,  // line R pulled: a 0 bit offered, or a 1 bit acknowledged
  LS_IDLE = LS_DHIGH | LS_RHIGH, // nobody pulls
};

// The only values ever written to the modem-control register (a cleared bit pulls its line).
enum : uint8_t {
  MC_PULLD = MCR_RTS,             // send a 1 bit / acknowledge a 0 bit
  MC_PULLR = MCR_DTR,             // send a 0 bit / acknowledge a 1 bit
  MC_RELEASE = MCR_DTR | MCR_RTS, // idle; the end of every bit
};

enum : int16_t { ZLIMIT = 10000 }; // zero samples allowed in one unbroken run

// After this many idle samples in a row (both lines high: nobody pulls, the PC included)
// a wait is taken to be idle: a calculator that has not started, or nothing at the far end.
// From then on the backend may block briefly between samples. Samples, not time, so that
// every count stays deterministic; idle samples are not zero samples, so zcnt is untouched.
enum : unsigned { IDLE_SAMPLES = 2048 };

inline uint8_t sample() { return (getmsr() >> 4) & 3; }

// After this many samples in a row that read the same, not idle, the far end is taking its
// time: the backend may block until the lines change.
enum : unsigned { STILL_SAMPLES = 256 };


// On the simulated cable the calculator moves only when the PC samples, so there the same
// limit is counted in samples, and every count stays deterministic: a calculator that drives
// a transfer on it never leaves the lines still for more than a few hundred.
enum : unsigned { SIM_GAVEUP_SAMPLES = 1u << 16 };

// The line in use moves its far end in lock-step with the PC's samples.
bool lockstep() { return dynamic_cast<simcable *>(currentline()) != nullptr; }

// The pace of the waits inside a byte: steady whenever a transfer is watched.
inline farpace midbyte() { return pace == FAR_UNWATCHED ? FAR_UNWATCHED : FAR_STEADY; }

// Samples the lines until done(sample) holds; returns that sample. A steady wait whose lines
// stay still too long throws fargaveup; it does not rest between samples on a lock-step
// cable, where resting only delays the count.
template <class Done> uint8_t waitfor(Done done, farpace p) {
  unsigned idle = 0, still = 0;
  uint8_t prev = 0xFF;
  const bool steady = p == FAR_STEADY, counted = steady && lockstep();
  long since = steady && !counted ? coarsems() : 0, looked = since;
  unsigned stillrun = 0;
  for (;;) {
    uint8_t s = getbit();
    long now = steady && !counted ? coarsems() : 0; // one look at the clock a sample
    // A PC kept from its samples this long (stopped, or starved of the processor) has left
    // the calculator as long without progress: whatever the lines read now, it gave up.
    if (now - looked >= FAR_GAVEUP_MS && !breakrequested()) throw fargaveup{now - since};
    looked = now;
    if (done(s)) return s;
    if (steady) {
      if (prev != 0xFF && s != prev) {
        since = now;
        stillrun = 0;
      } else if ((counted ? ++stillrun >= SIM_GAVEUP_SAMPLES : now - since >= FAR_GAVEUP_MS) &&
                 !breakrequested()) { // a break that came meanwhile is taken first
        throw fargaveup{counted ? FAR_GAVEUP_MS : now - since};
      }
      if (counted) {
        prev = s;
        continue;
      }
    }
    if (s != LS_IDLE) {
      idle = 0;
      still = s == prev ? still + 1 : 0;
      if (still >= STILL_SAMPLES) linestill();
    } else if (idle < IDLE_SAMPLES) {
      if (++idle == IDLE_SAMPLES) sayflush(); // progress text shows while we wait
    } else {
      lineidle();
    }
    prev = s;
  }
}

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Appends a received byte to h; a byte that would lie past the end of h is dropped and
// hfull tells the receive procedure so.
inline void store(uint8_t b) {
  if (hl < HSIZE) h[hl++] = b;
  else hfull = true;
}

// Tells pktprogress how far a packet's data has come: 0 once its head has passed, then each
// byte, and its end (PKT_DONE, or PKT_CUT when a break leaves the packet unfinished).
class progress {
public:
  progress(const uint8_t *rec, unsigned len) : r(rec), on(len && pktprogress), ex(std::uncaught_exceptions()) {
    if (on) pktprogress(r, 0);
  }
  ~progress() {
    if (on) pktprogress(r, std::uncaught_exceptions() > ex ? PKT_CUT : PKT_DONE);
  }
  void operator()(unsigned done) const {
    if (on) pktprogress(r, done);
  }
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;

private:
  const uint8_t *r;
  bool on;
  int ex;
};


} // namespace

// ---- bits and bytes ---------------------------------------------------------------------

long farsince() { return coarsems(); }

void farstill(long since) {
  long still = coarsems() - since;
  if (pace == FAR_STEADY && still >= FAR_GAVEUP_MS && !breakrequested()) throw fargaveup{still};
}

uint8_t getbit() {
  takebreak();
  for (;;) {
    uint8_t s = sample();
    if (s == LS_BOTHLOW) {
      zcnt = static_cast<int16_t>(zcnt - 1); // wraps: after a break at 0 the next run needs 65,536
      if (zcnt == 0) {
        say("\n break. \r\n");
        throw linebreak{BREAK_STUCK};
      }
    } else {
      zcnt = ZLIMIT;
    }
    if (sample() == s) return s;
  }
}

void sendbyt(uint8_t b) {
  if (bytecableon()) return cablesend(b);
  for (int i = 0; i < 8; i++, b >>= 1) {
    setmcr(b & 1 ? MC_PULLD : MC_PULLR);
    // the receiver pulled the other line
    waitfor([](uint8_t got) { return got == LS_BOTHLOW; }, i == 0 ? pace : midbyte());
    setmcr(MC_RELEASE);
    waitfor([](uint8_t got) { return got == LS_IDLE; }, midbyte()); // and released it again
  }
}

uint8_t recvbyt() {
  if (bytecableon()) return cablerecv();
  uint8_t v = 0;
  for (unsigned mask = 1; mask < 0x100; mask <<= 1) {
    // the sender pulled a line
    uint8_t s = waitfor([](uint8_t got) { return got != LS_IDLE; }, mask == 1 ? pace : midbyte());
    uint8_t watch;
    if (s == LS_DLOW) {
      v |= mask;
      setmcr(MC_PULLR);
      watch = LS_DHIGH;
    } else { // line R pulled, or both lines low: a 0 bit
      setmcr(MC_PULLD);
      watch = LS_RHIGH;
    }
    waitfor([watch](uint8_t got) { return (got & watch) != 0; }, midbyte()); // the sender released its line
    setmcr(MC_RELEASE);
  }
  return v;
}

int bitavail() {
  if (bytecableon()) return cablewaiting() ? MSR_DDSR : 0;
  return getmsr() & MSR_DDSR;
}

// ---- packets ----------------------------------------------------------------------------

namespace {
// Once a packet's first byte has passed, its sender goes on without pause: the waits of a
// watched transfer are steady until the packet ends.
struct inpacket : pacekeeper {
  inpacket() : pacekeeper(midbyte()) {}
};
} // namespace

void sendack(uint8_t cmd) {
  say("<%2x%2x>", ctype, cmd);
  sendbyt(ctype);
  inpacket steady;
  sendbyt(cmd);
  sendbyt(0);
  sendbyt(0);
}

// A reply whose command carries data (a variable header, a data packet, a skip with its
// reason) is read to its end, checksum included, so that none of it is left on the link for
// the next command to take as the start of a packet. Replies of the commands without data
// are four bytes whatever their length field says; an announced length past the limit is
// not read, as gethdr would not read it.
uint8_t getack() {
  uint8_t head[4];
  head[0] = recvbyt();
  inpacket steady;
  for (int i = 1; i < 4; i++) head[i] = recvbyt();
  if (carriesdata(head[1], READ_ANSWER)) {
    uint16_t len = le16(head + 2);
    if (len && len <= MAXDATA)
      for (unsigned i = 0; i < len + 2u; i++) recvbyt();
  }
  return head[1];
}

uint16_t gethdr() {
  uint8_t head[4];
  uint16_t r = hl;
  head[0] = recvbyt();
  store(head[0]);
  inpacket steady;
  for (int i = 1; i < 4; i++) {
    head[i] = recvbyt();
    store(head[i]);
  }
  uint16_t len = dataless(head[1]) ? 0 : le16(head + 2);
  if (len > MAXDATA) {
    say("hdrlen too big: %d\r\n", static_cast<int16_t>(len));
    return 0;
  }
  uint16_t sum = 0;
  progress shown(r + 4 <= HSIZE ? h + r : head, len);
  for (unsigned i = 0; i < len; i++) {
    uint8_t b = recvbyt();
    store(b);
    sum = static_cast<uint16_t>(sum + b);
    shown(i + 1);
  }
  if (len) {
    uint8_t lo = recvbyt();
    uint8_t hi = recvbyt();
    uint16_t recv = static_cast<uint16_t>(lo | hi << 8);
    if (recv != sum) sumfails++;
    if (recv != sum)
      say("chksum error, calc=%d, recv=%d\r\n", static_cast<int16_t>(sum), static_cast<int16_t>(recv));
  }
  say(" Receiving header from calculator. ");
  return len;
}

int sendhdr(uint8_t *rec) {
  uint16_t len = le16(rec + 2);
  // A record in h whose length runs past the end of h is refused rather than sent from
  // memory beyond the buffer.
  auto at = reinterpret_cast<uintptr_t>(rec), base = reinterpret_cast<uintptr_t>(h);
  if (at >= base && at < base + HSIZE && at + 4 + len > base + HSIZE) {
    say(" Record runs past the end of the buffer. \r\n");
    return 1;
  }
  uint8_t a = 0;
  // A packet that came damaged is asked for again (C_ERR), and sent again.
  for (int tries = 0; tries <= RESENDS; tries++) {
    if (tries) say(" The calculator asked for the packet again. \r\n");
    say(" Sent header to calculator. \r\n");
    sendbyt(rec[0]);
    inpacket steady; // and the acknowledge comes at once
    for (int i = 1; i < 4; i++) sendbyt(rec[i]);
    uint16_t sum = 0;
    {
      progress shown(rec, len);
      for (unsigned i = 0; i < len; i++) {
        sendbyt(rec[4 + i]);
        sum = static_cast<uint16_t>(sum + rec[4 + i]);
        shown(i + 1);
      }
      if (len) {
        sendbyt(sum & 0xFF);
        sendbyt(sum >> 8);
      }
    }
    a = getack();
    if (a == C_ACK) return 0;
    if (a != C_ERR) break;
  }
  say("<err: ack=%2x>", a);
  return 1;
}

// ---- bytes that give up: talk mode ------------------------------------------------------
//
// In talk mode the far end is another PC, which may leave talk with a byte half sent, or
// begin a byte of its own at the instant this end begins one: both pull the same line and
// each waits for the other's acknowledge, or they pull different lines and each takes the
// other's pull for its acknowledge (the same bits then clash a little later, unless one end
// saw the other's pull come and go before it looked). These senders and receivers do what
// sendbyt and recvbyt do, but a wait for the far end's next move ends after a time, with the
// lines released, and the ends put the byte right by the times they keep (talk.cpp).

#include "clock.h"

namespace {

// A bounded wait is given up only after this many samples as well: a far end that is
// stepped by this end's reads (a lock-step cable) always answers within a few, however
// slowly this process runs.
enum : unsigned { GIVEUP_SAMPLES = 64 };

enum : uint8_t { LS_TIMEOUT = 0xFF }; // a bounded wait ran out

// What a sample taken once the time is up counts for.
enum lateness {
  LATE_STILL_COUNTS, // the awaited move, if it shows: the far end made it in time
  LATE_IS_NEW,       // nothing: the far end has given up, and what shows belongs to its next try
};

// waitfor, ended once ms have passed and GIVEUP_SAMPLES samples have been taken, the last of
// them after the time was up; LS_TIMEOUT then.
template <class Done> uint8_t waitwithin(long ms, lateness late, Done done) {
  long deadline = nowms() + ms;
  unsigned idle = 0, still = 0, n = 0;
  uint8_t prev = 0xFF;
  for (;;) {
    bool over = nowms() >= deadline; // read before the sample, so that a sample follows it
    uint8_t s = getbit();
    bool given = ++n >= GIVEUP_SAMPLES && over;
    if (given && late == LATE_IS_NEW) return LS_TIMEOUT;
    if (done(s)) return s;
    if (given) return LS_TIMEOUT;
    if (s != LS_IDLE) {
      idle = 0;
      still = s == prev ? still + 1 : 0;
      if (still >= STILL_SAMPLES) linestill();
    } else if (++idle >= IDLE_SAMPLES) {
      lineidle();
    }
    prev = s;
  }
}

} // namespace

bytewait trysendbyt(uint8_t b, long ms) {
  if (bytecableon()) return cablesendwithin(b, ms) ? BYTE_DONE : BYTE_NOANSWER;
  // The first pull waits here, where the cable makes it wait, and not inside setmcr: a far
  // end that begins a byte meanwhile is seen before this end pulls a line.
  lineturn();
  if (getbit() != LS_IDLE) return BYTE_PEERFIRST;
  for (int i = 0; i < 8; i++, b >>= 1) {
    setmcr(b & 1 ? MC_PULLD : MC_PULLR);
    uint8_t s = waitwithin(ms, LATE_STILL_COUNTS, [](uint8_t got) { return got == LS_BOTHLOW; });
    setmcr(MC_RELEASE);
    if (s == LS_TIMEOUT) return BYTE_NOANSWER;
    // A receiver lets go at once; a second sender, whose pull was taken for the acknowledge,
    // holds its line until its own wait for an acknowledge ends. This wait is the shorter
    // one, so that such a sender never sees this end's bits as acknowledged ones.
    s = waitwithin(ms / 2, LATE_STILL_COUNTS, [](uint8_t got) { return got == LS_IDLE; });
    if (s == LS_TIMEOUT) return BYTE_NOANSWER;
  }
  return BYTE_DONE;
}

int tryrecvbyt(long ms) {
  if (bytecableon()) return cablerecv(); // called once a whole byte has come in
  uint8_t v = 0;
  for (unsigned mask = 1; mask < 0x100; mask <<= 1) {
    // A bit that comes only after the time is up is the first of the sender's next try.
    lateness late = mask == 1 ? LATE_STILL_COUNTS : LATE_IS_NEW;
    uint8_t s = waitwithin(ms, late, [](uint8_t got) { return got != LS_IDLE; });
    if (s == LS_TIMEOUT) return -1;
    uint8_t watch;
    if (s == LS_DLOW) {
      v |= mask;
      setmcr(MC_PULLR);
      watch = LS_DHIGH;
    } else {
      setmcr(MC_PULLD);
      watch = LS_RHIGH;
    }
    s = waitwithin(ms, LATE_STILL_COUNTS, [watch](uint8_t got) { return (got & watch) != 0; });
    setmcr(MC_RELEASE);
    if (s == LS_TIMEOUT) return -1;
  }
  return v;
}
