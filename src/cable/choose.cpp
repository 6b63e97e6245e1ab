// The backend in use for the whole program, picked from the options it is handed.
#include "cable/choose.h"

#include <memory>

#include "cable/bytecable.h"
#include "cable/line.h"
#include "tidef.h"

lineopen openline(const options &o, uint16_t ioaddr) {
  static std::unique_ptr<linedev> owned;
  std::string err;
  std::unique_ptr<linedev> l;
  setlinelost("");
  if (openbytecable(o, err)) {
    // The byte cable carries the link, with no lines; its line names the cable in use, or
    // says why none could be opened.
    setline(nullptr);
    owned.reset();
    return {bytecableon() ? lineopen::READY : lineopen::FAILED, err};
  }
  if (o.sim != 0) l = makesimline(o, err);
  else if (!o.cable.empty()) l = makecableline(o.cable, err);
  else l = makeserialline(o, ioaddr, err);
  lineopen r{l ? lineopen::READY : lineopen::FAILED, err};
  setline(l.get());
  owned = std::move(l); // the previous backend closes only once it is no longer installed
  return r;
}
