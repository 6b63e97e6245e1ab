// The simulated cable and the line backend that carries the virtual calculator.
#include "cable/simcable.h"

#include "clock.h"

simcable::simcable(std::unique_ptr<::peer> p) : far(std::move(p)) {}

// Delta-DSR: set by any change of line D's level, whichever end made it.
void simcable::latch() {
  bool d = dhigh();
  if (d != lastd) ddsr = true;
  lastd = d;
}

void simcable::stepfar() {
  fp = far->step(dhigh(), rhigh()) & (PULL_D | PULL_R);
  steps++;
  unseen = false;
  latch();
}

void simcable::setmcr(uint8_t v) {
  writes++;
  uint8_t np = static_cast<uint8_t>((v & MCR_DTR ? 0 : PULL_D) | (v & MCR_RTS ? 0 : PULL_R));
  if (np == pc) return;
  if (unseen) stepfar();
  pc = np;
  unseen = true;
  latch();
}

uint8_t simcable::getmsr() {
  reads++;
  stepfar();
  uint8_t s = static_cast<uint8_t>((dhigh() ? MSR_DSR : 0) | (rhigh() ? MSR_CTS : 0) | (ddsr ? MSR_DDSR : 0));
  ddsr = false;
  return s;
}

// Rest only once the lines have idled for a while in real time, so that a short idle stretch
// (a test that gives up after a budget of reads) runs at full speed.
void simcable::idlewait() {
  long ms = coarsems();
  if (reads - idlereads > 8) idlesince = ms; // the caller did more than sample: a new stretch
  idlereads = reads;
  if (ms - idlesince < 100) return;
  timespec ts{0, 20 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}
