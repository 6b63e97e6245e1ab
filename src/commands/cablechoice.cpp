// The backend of a link, picked from the options it is handed.
#include "commands/cablechoice.h"

#include <memory>

#include "cable/bytecable.h"
#include "cable/line.h"
#include "cable/twowire.h"
#include "link/link.h"
#include "options.h"
#include "vcalc/vcalc.h"

lineopen openline(const options &o, uint16_t ioaddr, tilink &l) {
  std::string err;
  std::unique_ptr<bytetransport> t;
  if (openbytecable(o, t, err)) {
    // The byte cable carries the link, with no lines; its line names the cable in use, or
    // says why none could be opened (the link is unplugged then).
    lineopen r{t ? lineopen::READY : lineopen::FAILED, err};
    l.settransport(std::move(t));
    return r;
  }
  std::unique_ptr<linedev> d;
  if (o.sim != 0) d = makesimline(o, err);
  else if (!o.cable.empty()) d = makecableline(o.cable, err);
  else d = makeserialline(o, ioaddr, err);
  lineopen r{d ? lineopen::READY : lineopen::FAILED, err};
  if (!d) d = std::make_unique<unplugged>();
  l.settransport(std::make_unique<twowire>(std::move(d)));
  return r;
}
