// How the transfers for scripts judge what a receive brought: from the receive's report alone,
// so that a test can hand it reports of its own.
#pragma once
#include <string>

#include "link/link.h"

// Whether what a receive brought may be saved.
struct recvcheck {
  enum verdict {
    EXACT,   // exactly what the calculator sent: saved
    DAMAGED, // packets failed their checksum, or variables were left out: saved only with --keep-damaged
    BROKEN,  // the transfer did not end as the protocol ends it: never saved
  } how = EXACT;
  std::string why; // DAMAGED, BROKEN: what was wrong, in words with no full stop
};
recvcheck checkrecv(const recvreport &r);
