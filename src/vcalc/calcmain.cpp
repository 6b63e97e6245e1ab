// --calc: the virtual calculator alone at one end of a shared-file cable, with no screen,
// until a signal ends it. Another process (marqil --cable=PATH) is the PC at the other end.
#include <csignal>
#include <cstdio>

#include "cable/filecable.h"
#include "clock.h"
#include "cable/peer.h"
#include "vcalc/vcalc.h"
#include "tidef.h"

namespace {

const int stops[3] = {SIGTERM, SIGINT, SIGHUP};
void onsignal(int s) { stopsignals::signalled = s; }

// The calculator takes one step each time the PC has read the lines since its last one, or
// the lines have changed, or the PC asks for a step (moving seq): it sees the link as on a
// lock-step cable, and while it is idle its steps count the PC's reads (how long the PC has
// listened), not the time. It watches the cable for a moment, then sleeps on it until one of
// those comes. Its own clock beats all the while: an exchange that has not moved for a while
// is given up whether the PC reads or not, and its lines go at once.
constexpr int TICKMS = 20;        // the clock's beat (and the PC's reads are noted at each)
constexpr int RESTMS = 200;       // the longest sleep at rest (the stop flag is seen then)
enum : unsigned { SPINS = 5000 }; // looks at the cable before it sleeps

} // namespace

volatile sig_atomic_t stopsignals::signalled = 0;

stopsignals::stopsignals() {
  struct sigaction sa {};
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int i = 0; i < 3; i++) sigaction(stops[i], &sa, &old[i]);
  signalled = 0;
}

stopsignals::~stopsignals() {
  for (int i = 0; i < 3; i++) sigaction(stops[i], &old[i], nullptr);
}

std::unique_ptr<vcalc> calcfromoptions() {
  options o = opt;
  o.sim = opt.calc == 82 ? 82 : 85;
  std::string err;
  std::unique_ptr<peer> p = makepeer(o, err);
  if (!p) {
    fprintf(stderr, "marqil:%s\n", err.c_str());
    return nullptr;
  }
  return std::unique_ptr<vcalc>(static_cast<vcalc *>(p.release())); // o.sim is a model
}

int runcalc() {
  if (opt.cable.empty()) {
    fprintf(stderr, "marqil: --calc needs --cable=PATH (the cable file the PC end opens too)\n");
    return 2;
  }
  std::unique_ptr<vcalc> calc = calcfromoptions();
  if (!calc) return 1;
  std::string err;
  std::unique_ptr<cablefile> cable = cablefile::open(opt.cable, err);
  if (!cable) {
    fprintf(stderr, "marqil:%s\n", err.c_str());
    return 1;
  }

  stopsignals stop;
  auto &stopsig = stopsignals::signalled;

  fprintf(stderr, "marqil: virtual TI-%d on the cable %s (end %d); stop it with Ctrl-C\n", calc->model,
          opt.cable.c_str(), cable->slot());
  vcalc *vc = calc.get();
  uint32_t lines = cable->look(), farlast = cable->farsteps(), beatfar = farlast;
  long lastbeat = coarsems();
  // The clock's beat: the give-up, a PC that ended without leaving (its pulls go), and
  // whether the PC read the lines during the beat (a beat much longer than the others, as
  // after a SIGSTOP, tells nothing of when the reads came).
  auto beat = [&] {
    long now = coarsems();
    if (now - lastbeat < TICKMS) return false;
    uint32_t f = cable->farsteps();
    if (f != beatfar && now - lastbeat <= 4 * TICKMS) vc->farread(now);
    beatfar = f;
    lastbeat = now;
    cable->setpulls(calc->tick() & (PULL_D | PULL_R));
    cable->reclaimfar();
    return true;
  };
  uint32_t farpid = cable->farpid();
  while (!stopsig) {
    beat();
    if (cable->farpid() != farpid) { // a PC left, ended or came: a fresh start
      farpid = cable->farpid();
      vc->restart();
      cable->setpulls(calc->tick() & (PULL_D | PULL_R));
    }
    cable->setpulls(calc->step(cablefile::dhigh(lines), cablefile::rhigh(lines)) & (PULL_D | PULL_R));
    uint32_t seen = cablefile::pullbits(cable->peeklines()), seq = cable->seq();
    auto news = [&] {
      return cable->farsteps() != farlast || cablefile::pullbits(cable->peeklines()) != seen;
    };
    // A byte to start needs no news: the cable lets the PC see the idle lines first.
    for (unsigned n = 1; !stopsig && !vc->link.tosend() && !news(); n++) {
      if (n < SPINS) {
        cpurelax();
        continue;
      }
      if (beat()) {
        seen = cablefile::pullbits(cable->peeklines());
        seq = cable->seq();
      }
      if (cable->seq() != seq) break; // the PC asks for a step
      bool idle = vc->idle();
      cable->waitchange(seq, idle ? WANT_CHANGE | WANT_STEP : WANT_CHANGE, idle ? RESTMS : TICKMS);
    }
    farlast = cable->farsteps();
    lines = cable->look();
  }

  cable.reset(); // releases both lines and leaves the slot
  fprintf(stderr, "marqil: virtual calculator stopped\n");
  return 0;
}
