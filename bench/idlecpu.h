// What a wait costs while nothing comes: wait() runs until the break, which a second thread
// gives after `seconds`, as the user would. The CPU of the whole process after the first
// 100 ms is the waiting thread's.
#pragma once
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "console/console.h"
#include "linebreak.h"

inline double cpuseconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct idlefigures {
  double wall;  // seconds the wait took, the break included
  double cpu;   // seconds of CPU after the first 100 ms
  double share; // of one core, in per cent
  int kind;     // the break's kind (0: the wait ended without one)
};

template <class W> idlefigures idlecpu(double seconds, W wait) {
  std::atomic<double> cpu0{0}, cpu1{0};
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cpu0 = cpuseconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 0.1));
    cpu1 = cpuseconds();
    breakpush();
  });
  auto t0 = std::chrono::steady_clock::now();
  int kind = 0;
  try {
    wait();
  } catch (linebreak &b) {
    kind = b.kind;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  breaker.join();
  keyreset();
  double used = cpu1 - cpu0;
  return {wall, used, 100 * used / (seconds - 0.1), kind};
}
