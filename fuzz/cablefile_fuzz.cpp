// The cable file: the fuzzer's bytes as the file at the cable's path (padded with zeros to
// the size of a cable when shorter), opened as a cable and used for a few steps.
#include <cstring>

#include "cable/filecable.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = fuzz::scratch("cable");
  std::string body(reinterpret_cast<const char *>(data), size);
  if (body.size() < CABLE_SIZE && !(size && data[0] == 'E')) body.resize(CABLE_SIZE, '\0');
  fuzz::writefile(path, reinterpret_cast<const uint8_t *>(body.data()), body.size());
  std::string err;
  cabletiming t;
  t.offerms = 1, t.haltms = 1, t.idlems = 0;
  auto c = cablefile::open(path, err, t);
  if (!c) return 0;
  for (size_t i = 0; i < size && i < 16; i++) {
    uint32_t seen = 0;
    c->setpulls(data[i] & 3);
    (void)c->look(&seen);
    (void)c->peeklines();
    (void)c->farsteps();
    (void)c->farwants();
    (void)c->farpresent();
    c->reclaimfar();
    c->bump();
  }
  cableline line(std::move(c));
  for (size_t i = 0; i < size && i < 16; i++) {
    line.setmcr(static_cast<uint8_t>(1 + data[i] % 3));
    (void)line.getmsr();
  }
  return 0;
}
