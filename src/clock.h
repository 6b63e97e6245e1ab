// Milliseconds of the monotonic clock, for the timeouts and rate limits of the console, the
// cables and the virtual calculator; read through a seam, so that a test can move time on
// without waiting for it.
#pragma once
#include <time.h>

#include <atomic>

#include "seam.h"

struct clocksys {
  virtual ~clocksys() = default;
  // Exact to the millisecond.
  virtual long nowms() = 0;
  // Cheap (no system call) but only as fine as the kernel's tick: for limits of tens of
  // milliseconds or more, read where a read per step or per frame must cost next to nothing.
  virtual long coarsems() = 0;
};

// The system's monotonic clock.
struct systemclock : clocksys {
  long nowms() override { return read(CLOCK_MONOTONIC); }
  long coarsems() override { return read(CLOCK_MONOTONIC_COARSE); }
  static long read(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
  }
};

namespace clockseam_detail {
inline systemclock machine;
// Read by every thread that looks at the time (the console's reader included).
inline std::atomic<clocksys *> inuse{&machine};
} // namespace clockseam_detail

// Installs c (nullptr: the system's clock); returns the one before.
inline clocksys *setclock(clocksys *c) {
  return clockseam_detail::inuse.exchange(c ? c : &clockseam_detail::machine);
}
inline clocksys &currentclock() { return *clockseam_detail::inuse; }
using clockseam = seam<clocksys, setclock>;

inline long nowms() { return currentclock().nowms(); }
inline long coarsems() { return currentclock().coarsems(); }

// The pause of a spin wait: lets the other hardware thread of the core run, and the core
// save power, between two looks at memory another process changes.
inline void cpurelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
