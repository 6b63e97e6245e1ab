// Milliseconds of the monotonic clock, for the timeouts and rate limits of the console, the cables and the virtual calculator.
#pragma once
#include <time.h>

inline long nowms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// Cheap (no system call) but only as fine as the kernel's tick: for limits of tens of
// milliseconds or more, read where a read per step or per frame must cost next to nothing.
inline long coarsems() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// The pause of a spin wait: lets the other hardware thread of the core run, and the core
// save power, between two looks at memory another process changes.
inline void cpurelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
