// --calc: the virtual calculator alone at one end of a shared-file cable, with no screen,
// until a signal ends it. Another process (marqil --cable=PATH) is the PC at the other end.
#include <csignal>
#include <cstdio>

#include "cable/filecable.h"
#include "cable/peer.h"
#include "tidef.h"

namespace {

volatile sig_atomic_t stopsig = 0;
void onsignal(int s) { stopsig = s; }

// The calculator takes one step each time the PC has looked at the lines since its last
// one (or the lines have changed): it sees the link as it would on a lock-step cable, and
// counts the PC's samples, not the time, while it waits for the PC. With nothing under way
// it sleeps on the cable until the PC looks again.
enum : unsigned { QUIET_STEPS = 64 }; // steps with nothing moving before the calculator rests
constexpr int RESTMS = 200;            // the longest sleep at rest (the stop flag is seen then)

} // namespace

int runcalc() {
  if (opt.cable.empty()) {
    fprintf(stderr, "marqil: --calc needs --cable=PATH (the cable file the PC end opens too)\n");
    return 2;
  }
  options o = opt;
  o.sim = opt.calc == 82 ? 82 : 85;
  std::string err;
  std::unique_ptr<peer> calc = makepeer(o, err);
  if (!calc) {
    fprintf(stderr, "marqil:%s\n", err.c_str());
    return 1;
  }
  std::unique_ptr<cablefile> cable = cablefile::open(opt.cable, err);
  if (!cable) {
    fprintf(stderr, "marqil:%s\n", err.c_str());
    return 1;
  }

  struct sigaction sa {}, old[3];
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0; // no SA_RESTART: a signal ends the futex wait at once
  const int sigs[3] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; i++) sigaction(sigs[i], &sa, &old[i]);
  stopsig = 0;

  fprintf(stderr, "marqil: virtual TI-%d on the cable %s (end %d); stop it with Ctrl-C\n", o.sim,
          opt.cable.c_str(), cable->slot());
  uint32_t lines = cable->look(), farlast = cable->farsteps();
  unsigned quiet = 0;
  while (!stopsig) {
    uint8_t pulls = calc->step(cablefile::dhigh(lines), cablefile::rhigh(lines));
    bool changed = cable->setpulls(pulls & (PULL_D | PULL_R));
    uint32_t before = lines;
    // Wait for the PC's next look. While an exchange is under way the PC is asked not to
    // sleep in its own waits; at rest it may, and the calculator rests too.
    bool resting = quiet >= QUIET_STEPS;
    int flags = resting ? cablefile::PLAIN : cablefile::FAR_BUSY;
    while (!stopsig && !cable->waitfar(farlast, cable->peeklines(), resting ? RESTMS : 50, flags)) {
      cable->reclaimfar(); // a PC that ended without leaving: its pulls go
    }
    farlast = cable->farsteps();
    lines = cable->look();
    bool moved = changed || cablefile::pullbits(lines) != cablefile::pullbits(before) || pulls != 0;
    quiet = moved ? 0 : quiet + 1;
  }

  cable.reset(); // releases both lines and leaves the slot
  for (int i = 0; i < 3; i++) sigaction(sigs[i], &old[i], nullptr);
  fprintf(stderr, "marqil: virtual calculator stopped\n");
  return 0;
}
