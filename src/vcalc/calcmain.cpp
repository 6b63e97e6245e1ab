// --calc: the virtual calculator alone at one end of a shared-file cable, with no screen,
// until a signal ends it. Another process (marqil --cable=PATH) is the PC at the other end.
// A cable file that is cut short, removed or replaced is reported on standard error, and the
// calculator joins the new cable file that comes at the same path.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "cable/filecable.h"
#include "clock.h"
#include "data/tokens.h"
#include "cable/peer.h"
#include "options.h"
#include "vcalc/vcalc.h"

#include "signals.h"

namespace {

// The signals that stop the calculator: it leaves the cable and ends.
const int calcstops[] = {SIGTERM, SIGINT, SIGHUP};


constexpr int TICKMS = 20;        // the clock's beat (and the PC's reads are noted at each)
constexpr int RESTMS = 200;       // the longest sleep at rest (the stop flag is seen then)
constexpr long WATCHMS = 100;     // how often the cable file's path is looked at
enum : unsigned { SPINS = 5000 }; // looks at the cable before it sleeps

} // namespace

std::unique_ptr<vcalc> calcfromoptions(const options &opt) {
  options o = opt;
  o.sim = opt.calc == TI82.number ? TI82.number : TI85.number;
  std::string err;
  std::unique_ptr<peer> p = makepeer(o, err);
  if (!p) {
    fprintf(stderr, "marqil:%s\n", printable(err).c_str());
    return nullptr;
  }
  return std::unique_ptr<vcalc>(static_cast<vcalc *>(p.release())); // o.sim is a model
}

namespace {

// Why serving one cable file ended.
enum served {
  SERVE_STOPPED, // a signal
  SERVE_LOST,    // the file was cut short, or removed or replaced with no PC left on it
  SERVE_MOVED,   // a new cable file at the path: next holds it
};

// What became of the cable file at path, said once each on standard error.
struct pathwatch {
  const std::string &path;
  const std::string shown; // the path as a line may show it
  cablepath said = PATH_SAME;
  long lastms = 0;
  std::string refused; // why the file there cannot be joined, as last said
  explicit pathwatch(const std::string &p) : path(p), shown(printable(p)) {}
  // Looks at the path at most every WATCHMS: true when it did, with what is there in said.
  bool look(const cablefile &c) {
    long now = coarsems();
    if (now - lastms < WATCHMS) return false;
    lastms = now;
    cablepath p = c.at(path);
    if (p != said && p == PATH_NONE)
      fprintf(stderr, "marqil: the cable file %s was removed; waiting for a new cable file there\n", shown.c_str());
    if (p != said && p == PATH_OTHER)
      fprintf(stderr, "marqil: the cable file %s was replaced by another file\n", shown.c_str());
    said = p;
    return true;
  }
  // The new file at the path, if it can be joined; why not said once.
  std::unique_ptr<cablefile> join() {
    std::string err;
    auto c = cablefile::open(path, err, cabletiming{}, ONLY_EXISTING);
    if (!c && err != refused)
      fprintf(stderr, "marqil: the cable file at %s cannot be joined:%s\n", shown.c_str(), printable(err).c_str());
    refused = c ? "" : err;
    return c;
  }
};

// The calculator on one cable file until a signal, the file's loss, or a new file at its path
// (taken over once no exchange is under way: a PC still on a removed file is served until
// then). The calculator takes one step each time the PC has read the lines since its last
// one, or the lines have changed, or the PC asks for a step (moving seq): it sees the link as
// on a lock-step cable, and while it is idle its steps count the PC's reads (how long the PC
// has listened), not the time. It watches the cable for a moment, then sleeps on it until one
// of those comes. Its own clock beats all the while: an exchange that has not moved for a
// while is given up whether the PC reads or not, and its lines go at once. While no PC holds
// the far slot it takes no step at all, and it pulls a line only for the PC it saw.
served serve(vcalc &vc, cablefile &cable, const std::string &path, std::unique_ptr<cablefile> &next,
             const volatile sig_atomic_t &stopsig) {
  pathwatch watch(path);
  farid_t far = cable.farid();
  vc.restart(cable.farpresent() ? linkpeer::FAR_UNKNOWN : linkpeer::FAR_NONE);
  cable.setpulls(0);
  uint32_t lines = cable.look(), farlast = cable.farsteps(), beatfar = farlast;
  long lastbeat = coarsems();
  // Another end in the far slot (or none): a fresh start.
  auto farcheck = [&] {
    farid_t f = cable.farid();
    if (f == far) return;
    far = f;
    vc.restart(cable.farpresent() ? linkpeer::FAR_NEW : linkpeer::FAR_NONE);
    cable.setpulls(vc.link.pulls() & (PULL_D | PULL_R), far);
  };
  // The clock's beat: the give-up, a PC that ended without leaving (its pulls go), whether
  // the PC read the lines during the beat (a beat much longer than the others, as after a
  // SIGSTOP, tells nothing of when the reads came), and the file at the path.
  auto beat = [&] {
    long now = coarsems();
    if (now - lastbeat < TICKMS) return false;
    uint32_t f = cable.farsteps();
    if (f != beatfar && now - lastbeat <= 4 * TICKMS) vc.farread(now);
    beatfar = f;
    lastbeat = now;
    cable.setpulls(vc.tick() & (PULL_D | PULL_R), far);
    cable.reclaimfar();
    farcheck();
    if (watch.look(cable) && !next && watch.said == PATH_OTHER) next = watch.join();
    return true;
  };

  while (!stopsig) {
    beat();
    farcheck();
    if (cable.lost()) {
      fprintf(stderr, "marqil: the cable file %s was cut short: the cable is lost; waiting for a new cable file there\n",
              watch.shown.c_str());
      vc.restart(linkpeer::FAR_NONE);
      return SERVE_LOST;
    }
    if (next && !vc.exchanging()) return SERVE_MOVED;
    if (watch.said != PATH_SAME && !cable.farpresent()) { // nobody can come to this file any more
      vc.restart(linkpeer::FAR_NONE);
      return SERVE_LOST;
    }
    if (vc.present) cable.setpulls(vc.step(cablefile::dhigh(lines), cablefile::rhigh(lines)) & (PULL_D | PULL_R), far);
    uint32_t seq = cable.seq(), now = cable.peeklines(), seen = cablefile::pullbits(now);
    auto news = [&] {
      now = cable.peeklines();
      return cable.farsteps() != farlast || cablefile::pullbits(now) != seen || cable.farid() != far;
    };
    // A byte to start needs no news: the cable lets the PC see the idle lines first.
    // A PC asleep in its idle wait looks again only after a while: then sleep at once.
    bool bothidle = vc.idle() && (cable.farwants() & WANT_CHANGE);
    for (unsigned n = 1; !stopsig && !(vc.present && vc.link.tosend()) && !news(); n++) {
      if (n < SPINS && !bothidle) {
        cpurelax();
        continue;
      }
      if (beat()) {
        if (next || cable.lost() || (watch.said != PATH_SAME && !cable.farpresent())) break;
        seq = cable.seq();
        now = cable.peeklines();
        seen = cablefile::pullbits(now);
      }
      if (cable.seq() != seq) break; // the PC asks for a step
      bool idle = vc.idle();
      cable.waitchange(seq, now, idle ? WANT_CHANGE | WANT_STEP : WANT_CHANGE, idle ? RESTMS : TICKMS);
    }
    farlast = cable.farsteps();
    lines = cable.look();
  }
  return SERVE_STOPPED;
}

// Waits, until a signal, for a cable file at path that can be joined; says once why one that
// is there cannot be.
std::unique_ptr<cablefile> rejoin(const std::string &path, const volatile sig_atomic_t &stopsig) {
  std::string said;
  while (!stopsig) {
    std::string err;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (auto c = cablefile::open(path, err, cabletiming{}, ONLY_EXISTING)) return c;
      if (err != said)
        fprintf(stderr, "marqil: waiting for a cable file at %s:%s\n", printable(path).c_str(), printable(err).c_str());
      said = err;
    }
    timespec ts{0, WATCHMS * 1000000L};
    nanosleep(&ts, nullptr); // a signal ends it at once (no SA_RESTART)
  }
  return nullptr;
}

} // namespace

int servecalc(vcalc &calc, std::unique_ptr<cablefile> cable, const std::string &path,
              const volatile sig_atomic_t &stopsig) {
  while (cable) {
    std::unique_ptr<cablefile> next;
    served why = serve(calc, *cable, path, next, stopsig);
    cable.reset(); // releases both lines and leaves the slot (of a file that is still there)
    if (why == SERVE_STOPPED) break;
    cable = why == SERVE_MOVED ? std::move(next) : rejoin(path, stopsig);
    if (cable)
      fprintf(stderr, "marqil: joined the new cable file %s (end %d)\n", printable(path).c_str(), cable->slot());
  }
  fprintf(stderr, "marqil: virtual calculator stopped\n");
  return 0;
}

int runcalc(const options &opt) {
  if (opt.cable.empty()) {
    fprintf(stderr, "marqil: --calc needs --cable=PATH (the cable file the PC end opens too)\n");
    return 2;
  }
  std::unique_ptr<vcalc> calc = calcfromoptions(opt);
  if (!calc) return 1;
  std::string err;
  std::unique_ptr<cablefile> cable = cablefile::open(opt.cable, err);
  if (!cable) {
    fprintf(stderr, "marqil:%s\n", printable(err).c_str());
    return 1;
  }

  signalguard stop(calcstops, nullptr, false);
  fprintf(stderr, "marqil: virtual TI-%d on the cable %s (end %d); stop it with Ctrl-C\n", calc->model,
          printable(opt.cable).c_str(), cable->slot());
  return servecalc(*calc, std::move(cable), opt.cable, *stop.flag());
}
