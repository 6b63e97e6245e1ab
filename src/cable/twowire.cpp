// The two-wire handshake over the modem lines of a linedev: bits, bytes, and talk mode's
// bytes that give up.
#include "cable/twowire.h"

#include "clock.h"
#include "linebreak.h"
#include "protocol.h"

namespace {

// A line sample: the status register's bits 5 and 4 moved down to bits 1 and 0.
enum : uint8_t {
  LS_RHIGH = 0x01, // line R reads high
  LS_DHIGH = 0x02, // line D reads high
  LS_BOTHLOW = 0,  // a bit together with its acknowledgment
  LS_DLOW = LS_RHIGH,  // line D pulled: a 1 bit offered, or a 0 bit acknowledged
  LS_RLOW = LS_DHIGH,  // line R pulled: a 0 bit offered, or a 1 bit acknowledged
  LS_IDLE = LS_DHIGH | LS_RHIGH, // nobody pulls
  LS_STOPPED = 0xFE, // the wait was stopped (stopkind says why)
  LS_TIMEOUT = 0xFF, // a bounded or steady wait ran out
};

// The only values ever written to the modem-control register (a cleared bit pulls its line).
enum : uint8_t {
  MC_PULLD = MCR_RTS,             // send a 1 bit / acknowledge a 0 bit
  MC_PULLR = MCR_DTR,             // send a 0 bit / acknowledge a 1 bit
  MC_RELEASE = MCR_DTR | MCR_RTS, // idle; the end of every bit
};

// After this many idle samples in a row (both lines high: nobody pulls, the PC included)
// a wait is taken to be idle: a calculator that has not started, or nothing at the far end.
// From then on the backend may block briefly between samples. Samples, not time, so that
// every count stays deterministic; idle samples are not zero samples, so zcnt is untouched.
enum : unsigned { IDLE_SAMPLES = 2048 };

// After this many samples in a row that read the same, not idle, the far end is taking its
// time: the backend may block until the lines change.
enum : unsigned { STILL_SAMPLES = 256 };

// On the simulated cable the calculator moves only when the PC samples, so there the same
// limit is counted in samples, and every count stays deterministic: a calculator that drives
// a transfer on it never leaves the lines still for more than a few hundred.
enum : unsigned { SIM_GAVEUP_SAMPLES = 1u << 16 };

// A bounded wait (talk mode) is given up only after this many samples as well: a far end that
// is stepped by this end's reads (a lock-step cable) always answers within a few, however
// slowly this process runs.
enum : unsigned { GIVEUP_SAMPLES = 64 };

// What a sample taken once the time of a bounded wait is up counts for.
enum lateness {
  LATE_STILL_COUNTS, // the awaited move, if it shows: the far end made it in time
  LATE_IS_NEW,       // nothing: the far end has given up, and what shows belongs to its next try
};

bool finished(uint8_t s) { return s == LS_STOPPED || s == LS_TIMEOUT; }

} // namespace

twowire::twowire(linedev &line) : zcnt(ZLIMIT), l(&line) {}
twowire::twowire(std::unique_ptr<linedev> line) : zcnt(ZLIMIT), owned(std::move(line)), l(owned.get()) {}
twowire::~twowire() = default;

// The line's own waits inside the read answer to this transport's watch, for this read only:
// the line may outlive the link, or serve another.
uint8_t twowire::sample() {
  reads++;
  l->watch = watch;
  uint8_t v = (l->getmsr() >> 4) & 3;
  l->watch = nullptr;
  return v;
}

uint8_t twowire::getbit() {
  if (int k = stopnow()) return stopkind = k, LS_STOPPED;
  for (;;) {
    uint8_t s = sample();
    if (!l->lostwhy.empty()) {
      // The cable went away: the user is told once; a wait that a lost cable ends ends here,
      // and every wait after it.
      bool ends = watch && watch->lost(toldlost ? std::string() : l->lostline);
      toldlost = true;
      if (ends) return stopkind = BREAK_LOST, LS_STOPPED;
    }
    if (s == LS_BOTHLOW) {
      if (zcnt == ZLIMIT) lowsince = coarsems();
      zcnt = static_cast<int16_t>(zcnt - 1); // wraps: after a break at 0 the next run needs 65,536
      if (zcnt == 0) return stopkind = BREAK_STUCK, LS_STOPPED;
    } else {
      zcnt = ZLIMIT;
    }
    if (sample() == s) return s;
  }
}

// Samples the lines until done(sample) holds; returns that sample, or LS_STOPPED, or (a
// steady wait whose lines stayed still too long) LS_TIMEOUT with stillms set. A steady wait
// does not rest between samples on a lock-step cable, where resting only delays the count.
template <class Done> uint8_t twowire::waitfor(Done done, bool steady) {
  unsigned idle = 0, still = 0;
  uint8_t prev = 0xFF;
  const bool counted = steady && l->lockstep();
  long since = steady && !counted ? coarsems() : 0, looked = since;
  unsigned stillrun = 0;
  for (;;) {
    uint8_t s = getbit();
    if (s == LS_STOPPED) return s;
    long now = steady && !counted ? coarsems() : 0; // one look at the clock a sample
    // A PC kept from its samples this long (stopped, or starved of the processor) has left
    // the calculator as long without progress: whatever the lines read now, it gave up.
    if (now - looked >= FAR_GAVEUP_MS && !stopnow()) return stillms = now - since, LS_TIMEOUT;
    looked = now;
    if (prev != 0xFF && s != prev) moved();
    if (done(s)) return s;
    if (steady) {
      if (prev != 0xFF && s != prev) {
        since = now;
        stillrun = 0;
      } else if ((counted ? ++stillrun >= SIM_GAVEUP_SAMPLES : now - since >= FAR_GAVEUP_MS) &&
                 !stopnow()) { // a stop that came meanwhile is taken first
        stillms = counted ? long{FAR_GAVEUP_MS} : now - since;
        return LS_TIMEOUT;
      }
      if (counted) {
        prev = s;
        continue;
      }
    }
    if (s != LS_IDLE) {
      // Both lines low is no state a far end waits in: the backend has given it its chance
      // to answer (a cable file waits for a step of the far end), and the zero samples count.
      idle = 0;
      still = s == prev ? still + 1 : 0;
      if (still >= STILL_SAMPLES && s != LS_BOTHLOW) l->stillwait();
    } else if (idle < IDLE_SAMPLES) {
      if (++idle == IDLE_SAMPLES) this->idle(); // progress text shows while we wait
    } else {
      l->idlewait();
    }
    prev = s;
  }
}

namespace {
xfer outcome(uint8_t s) { return s == LS_STOPPED ? xfer::stopped : xfer::timeout; }
} // namespace

xfer twowire::sendbyt(uint8_t b, steadiness st) {
  for (int i = 0; i < 8; i++, b >>= 1) {
    l->setmcr(b & 1 ? MC_PULLD : MC_PULLR);
    // the receiver pulled the other line
    uint8_t s = waitfor([](uint8_t got) { return got == LS_BOTHLOW; }, i == 0 ? st.first : st.rest);
    if (finished(s)) return outcome(s);
    l->setmcr(MC_RELEASE);
    s = waitfor([](uint8_t got) { return got == LS_IDLE; }, st.rest); // and released it again
    if (finished(s)) return outcome(s);
  }
  moved();
  return xfer::done;
}

xfer twowire::recvbyt(uint8_t &out, steadiness st) {
  uint8_t v = 0;
  for (unsigned mask = 1; mask < 0x100; mask <<= 1) {
    // the sender pulled a line
    uint8_t s = waitfor([](uint8_t got) { return got != LS_IDLE; }, mask == 1 ? st.first : st.rest);
    if (finished(s)) return outcome(s);
    uint8_t watch;
    if (s == LS_DLOW) {
      v |= mask;
      l->setmcr(MC_PULLR);
      watch = LS_DHIGH;
    } else { // line R pulled, or both lines low: a 0 bit
      l->setmcr(MC_PULLD);
      watch = LS_RHIGH;
    }
    s = waitfor([watch](uint8_t got) { return (got & watch) != 0; }, st.rest); // the sender released its line
    if (finished(s)) return outcome(s);
    l->setmcr(MC_RELEASE);
  }
  out = v;
  moved();
  return xfer::done;
}

int twowire::bitavail() { return l->getmsr() & MSR_DDSR; }

// Has the peer begun a byte? Between bytes the PC pulls neither line (every byte, sent or
// received, given up or not, ends by releasing), so a line that reads low now is pulled by
// the peer: the first bit of its byte, on line D for a 1 or on line R for a 0. The
// delta-DSR bit is read (and so cleared) as before, but it does not decide: it misses a
// byte that begins on line R, and it is set by the PC's own release of line D at the end of
// a received 0 bit.
bool twowire::peerbegan() {
  (void)bitavail();
  return ((l->getmsr() >> 4) & 3) != 3;
}

unsigned long twowire::farreads() {
  unsigned long n;
  return l->farreads(n) ? n : static_cast<unsigned long>(reads);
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

// waitfor, ended once ms have passed and GIVEUP_SAMPLES samples have been taken, the last of
// them after the time was up; LS_TIMEOUT then.
template <class Done> uint8_t twowire::waitwithin(long ms, int late, Done done) {
  long deadline = nowms() + ms;
  unsigned idle = 0, still = 0, n = 0;
  uint8_t prev = 0xFF;
  for (;;) {
    bool over = nowms() >= deadline; // read before the sample, so that a sample follows it
    uint8_t s = getbit();
    if (s == LS_STOPPED) return s;
    bool given = ++n >= GIVEUP_SAMPLES && over;
    if (given && late == LATE_IS_NEW) return LS_TIMEOUT;
    if (done(s)) return s;
    if (given) return LS_TIMEOUT;
    if (s != LS_IDLE) {
      idle = 0;
      still = s == prev ? still + 1 : 0;
      if (still >= STILL_SAMPLES) l->stillwait();
    } else if (++idle >= IDLE_SAMPLES) {
      l->idlewait();
    }
    prev = s;
  }
}

// A stop ends these as it ends every wait: the caller (the link) throws the break.
bytewait twowire::tryput(uint8_t b, long ms) {
  // The first pull waits here, where the cable makes it wait, and not inside setmcr: a far
  // end that begins a byte meanwhile is seen before this end pulls a line.
  l->turnwait();
  uint8_t first = getbit();
  if (first == LS_STOPPED) return BYTE_STOPPED;
  if (first != LS_IDLE) return BYTE_PEERFIRST;
  for (int i = 0; i < 8; i++, b >>= 1) {
    l->setmcr(b & 1 ? MC_PULLD : MC_PULLR);
    uint8_t s = waitwithin(ms, LATE_STILL_COUNTS, [](uint8_t got) { return got == LS_BOTHLOW; });
    l->setmcr(MC_RELEASE);
    if (s == LS_STOPPED) return BYTE_STOPPED;
    if (s == LS_TIMEOUT) return BYTE_NOANSWER;
    // A receiver lets go at once; a second sender, whose pull was taken for the acknowledge,
    // holds its line until its own wait for an acknowledge ends. This wait is the shorter
    // one, so that such a sender never sees this end's bits as acknowledged ones.
    s = waitwithin(ms / 2, LATE_STILL_COUNTS, [](uint8_t got) { return got == LS_IDLE; });
    if (s == LS_STOPPED) return BYTE_STOPPED;
    if (s == LS_TIMEOUT) return BYTE_NOANSWER;
  }
  return BYTE_DONE;
}

int twowire::tryget(long ms) {
  uint8_t v = 0;
  for (unsigned mask = 1; mask < 0x100; mask <<= 1) {
    // A bit that comes only after the time is up is the first of the sender's next try.
    lateness late = mask == 1 ? LATE_STILL_COUNTS : LATE_IS_NEW;
    uint8_t s = waitwithin(ms, late, [](uint8_t got) { return got != LS_IDLE; });
    if (s == LS_STOPPED) return TRY_STOPPED;
    if (s == LS_TIMEOUT) return TRY_NONE;
    uint8_t watch;
    if (s == LS_DLOW) {
      v |= mask;
      l->setmcr(MC_PULLR);
      watch = LS_DHIGH;
    } else {
      l->setmcr(MC_PULLD);
      watch = LS_RHIGH;
    }
    s = waitwithin(ms, LATE_STILL_COUNTS, [watch](uint8_t got) { return (got & watch) != 0; });
    l->setmcr(MC_RELEASE);
    if (s == LS_STOPPED) return TRY_STOPPED;
    if (s == LS_TIMEOUT) return TRY_NONE;
  }
  return v;
}

std::unique_ptr<bytetransport> wiretransport(linedev &l) { return std::make_unique<twowire>(l); }
std::unique_ptr<bytetransport> unpluggedtransport() { return std::make_unique<twowire>(std::make_unique<unplugged>()); }
