// The unplugged line.
#include "cable/line.h"

#include <time.h>

// Sleeps 5 ms, or less if a signal comes, since nanosleep is not retried.
void unplugged::idlewait() {
  timespec ts{0, 5 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}
