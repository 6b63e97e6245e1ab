// The current line backend and the unplugged one.
#include "cable/line.h"

#include <time.h>

static unplugged nocable;
static linedev *cur = &nocable;

// Null selects nocable, so cur is never null and the wrappers below use it unchecked. An old
// nocable comes back as nullptr, so passing the result back in restores it.
linedev *setline(linedev *l) {
  linedev *old = cur;
  cur = l ? l : &nocable;
  return old == &nocable ? nullptr : old;
}
linedev *currentline() { return cur; }

static std::string lostwhy;
const std::string &linelost() { return lostwhy; }
void setlinelost(const std::string &why) { lostwhy = why; }

void setmcr(uint8_t v) { cur->setmcr(v); }
static unsigned long ownreads; // the reads of this end, for linefarreads
uint8_t getmsr() {
  ownreads++;
  return cur->getmsr();
}
void lineidle() { cur->idlewait(); }
void linestill() { cur->stillwait(); }
void linebyte(bool moved) { cur->bytetry(moved); }
void lineturn() { cur->turnwait(); }
// When farreads returns false, n is not used and this end's own getmsr count stands in.
unsigned long linefarreads() {
  unsigned long n;
  return cur->farreads(n) ? n : ownreads;
}

// Sleeps 5 ms, or less if a signal comes, since nanosleep is not retried.
void unplugged::idlewait() {
  timespec ts{0, 5 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}
