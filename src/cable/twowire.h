// The two-wire handshake as a byte transport: every bit is a four-step handshake on lines D
// and R (the sender pulls D for a 1 or R for a 0, the receiver pulls the other line, the
// sender releases, the receiver releases), bytes least significant bit first, over the
// modem lines of a linedev. Every wait samples the lines through getbit, which is also where
// a wait is stopped: by the stop token, or by both lines staying low too long.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "cable/line.h"
#include "cable/transport.h"

class twowire : public bytetransport {
public:
  explicit twowire(linedev &l);                 // not owned
  explicit twowire(std::unique_ptr<linedev> l); // owned
  ~twowire() override;

  // Zero samples (both lines low) still allowed in one run; at 0 the wait stops (BREAK_STUCK).
  int16_t zcnt;
  enum : int16_t { ZLIMIT = 10000 };

  // A sample of the lines, taken twice until two agree: bit 1 line D high, bit 0 line R high.
  // Throws nothing: a stop shows in stopkind, and the sample reads as 0xFF then.
  uint8_t getbit();
  // The byte handshakes; done, or why not.
  xfer sendbyt(uint8_t b, steadiness s);
  xfer recvbyt(uint8_t &b, steadiness s);
  // The modem-status register's delta-DSR bit (line D changed since the last read).
  int bitavail();
  linedev &line() { return *l; }

  xfer put(uint8_t b, steadiness s) override { return sendbyt(b, s); }
  xfer get(uint8_t &b, steadiness s) override { return recvbyt(b, s); }
  bytewait tryput(uint8_t b, long ms) override;
  int tryget(long ms) override;
  bool peerbegan() override;
  unsigned long farreads() override;
  void rest() override { l->idlewait(); }
  void release() override { l->setmcr(MCR_DTR | MCR_RTS); }
  std::string lostwhy() const override { return l->lostwhy; }

  long reads = 0;    // the reads of the modem-status register so far
  long lowsince = 0; // when the last run of both-low samples began (coarsems)

private:
  template <class Done> uint8_t waitfor(Done done, bool steady);
  template <class Done> uint8_t waitwithin(long ms, int late, Done done);
  uint8_t sample();
  std::unique_ptr<linedev> owned;
  linedev *l;
  bool toldlost = false;
};
