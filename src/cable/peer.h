// The far end of a cable that can carry the virtual calculator: something that watches the
// two line levels and pulls the lines itself. The simulated cable steps it in lock-step with
// the PC's status reads; the cross-process cable steps it at its own pace, so a peer never
// counts on a number of steps between two changes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

// The pulls of this end: a set bit pulls its line low.
enum : uint8_t { PULL_D = 1, PULL_R = 2 };

struct peer {
  virtual ~peer() = default;
  // Sees the two line levels (low while either end pulls) and returns this end's pulls
  // (PULL_D | PULL_R bits) from now until the next step.
  virtual uint8_t step(bool dhigh, bool rhigh) = 0;
  // Time passes with no new look at the lines: a peer with a clock of its own (one that gives
  // up a stalled exchange) may act on it. Returns this end's pulls, as step does. A cable that
  // steps the peer at every read of the other end need not call it.
  virtual uint8_t tick() { return 0; }
};
