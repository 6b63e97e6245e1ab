// Test lines for the link procedures (a test makes a link over one: tilink L(line)).
//
//   scriptline  answers each status read from a list and records every control write
//   peerline    the calculator's end of the handshake, advanced one step per status read
//               (lock-step, like the simulated cable), with a few ways to misbehave
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "cable/line.h"

// Status values as the register shows them.
constexpr uint8_t ST_BOTHLOW = 0x00;
constexpr uint8_t ST_DLOW = MSR_CTS; // line D low, line R high
constexpr uint8_t ST_RLOW = MSR_DSR; // line R low, line D high
constexpr uint8_t ST_IDLE = MSR_DSR | MSR_CTS;

// Thrown by a test line that has been read far more often than any test needs: a wait
// that would never end fails its test instead of hanging it.
struct linestuck {};

struct scriptline : linedev {
  std::vector<uint8_t> reads;  // the status of each read, in order
  uint8_t after = ST_IDLE;     // the status once the list has run out
  size_t pos = 0;
  std::vector<uint8_t> writes; // every control value written
  std::function<void(size_t)> onread; // called with the number of the read (1-based)
  explicit scriptline(std::vector<uint8_t> r = {}, uint8_t a = ST_IDLE) : reads(std::move(r)), after(a) {}
  void setmcr(uint8_t v) override { writes.push_back(v); }
  size_t maxreads = 5'000'000;
  uint8_t getmsr() override {
    if (pos >= maxreads) throw linestuck{};
    uint8_t s = pos < reads.size() ? reads[pos] : after;
    pos++;
    if (onread) onread(pos);
    return s;
  }
};

struct peerline : linedev {
  enum : uint8_t { PD = 1, PR = 2 }; // the peer's pulls
  // what the test sets
  std::deque<uint8_t> tx;      // bytes the peer sends, in order
  size_t txafter = 0;          // the peer starts sending only once it has received this many bytes
  long startafter = 0;         // ... and only after this many steps
  int late = 0;                // steps the peer waits before each reaction
  bool deaf = false;           // never reacts to anything
  bool holdlow = false;        // on acknowledging a bit it pulls both lines, and keeps them pulled
  std::function<void(long)> onread; // called with the number of the read (1-based)
  // what the test reads
  std::vector<uint8_t> rx;     // bytes the peer received
  std::vector<uint8_t> writes; // every control value the PC wrote
  long reads = 0, idlewaits = 0;
  long maxreads = 50'000'000;

  uint8_t mcr = MCR_DTR | MCR_RTS, pulls = 0;

  void setmcr(uint8_t v) override {
    writes.push_back(v);
    mcr = v;
    track();
  }
  uint8_t getmsr() override {
    if (++reads > maxreads) throw linestuck{};
    step();
    track();
    uint8_t s = (dhigh() ? MSR_DSR : 0) | (rhigh() ? MSR_CTS : 0) | (ddsr ? MSR_DDSR : 0);
    ddsr = false;
    if (onread) onread(reads);
    return s;
  }
  void idlewait() override { idlewaits++; }

  bool dhigh() const { return (mcr & MCR_DTR) && !(pulls & PD); }
  bool rhigh() const { return (mcr & MCR_RTS) && !(pulls & PR); }

private:
  enum { IDLE, RXREL, TXACK, TXREL } state = IDLE;
  bool ddsr = false, lastd = true;
  int waited = 0, nbit = 0, idle = 0;
  uint8_t cur = 0;
  bool rxone = false;

  void track() {
    if (dhigh() != lastd) ddsr = true;
    lastd = dhigh();
  }
  // Lets `late` steps pass once a reaction is due.
  bool due() {
    if (waited < late) return ++waited, false;
    waited = 0;
    return true;
  }
  void beginbit() {
    pulls = (tx.front() >> nbit) & 1 ? PD : PR;
    state = TXACK;
  }
  void step() {
    if (deaf || (holdlow && pulls == (PD | PR))) return;
    bool d = dhigh(), r = rhigh();
    if (state != IDLE || !d || !r) idle = 0;
    switch (state) {
    case IDLE:
      if (d != r) { // the PC offers a bit
        if (!due()) return;
        rxone = !d;
        pulls = holdlow ? PD | PR : rxone ? PR : PD;
        state = RXREL;
      } else if (d && r && ++idle > 2 && !tx.empty() && rx.size() >= txafter && reads > startafter) {
        // Like a calculator it begins only once the link has been idle for a moment: the
        // PC's last sample of a byte it sent needs two reads of an idle link.
        if (!due()) return;
        nbit = 0;
        beginbit();
      }
      break;
    case RXREL: // wait for the PC to release its line
      if (rxone ? d : r) {
        if (!due()) return;
        pulls = 0;
        cur |= rxone << nbit;
        if (++nbit == 8) rx.push_back(cur), cur = 0, nbit = 0;
        state = IDLE;
      }
      break;
    case TXACK: // wait for the PC's acknowledgment
      if (!d && !r) {
        if (!due()) return;
        pulls = 0;
        if (nbit == 7) tx.pop_front(); // the last bit is taken: the byte is delivered
        state = TXREL;
      }
      break;
    case TXREL: // wait for the PC to release its acknowledgment
      if (d && r) {
        if (!due()) return;
        if (++nbit == 8) {
          nbit = 0;
          state = IDLE;
          if (tx.empty() || rx.size() < txafter) return;
        }
        beginbit();
      }
      break;
    }
  }
};
