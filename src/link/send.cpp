// Sending a group file's records: they become a chain of packet records in h, which is
// then transmitted record by record, each variable header answered by clear to send.
#include <cstring>

#include "data/groupfile.h"
#include "data/names.h"
#include "link/link.h"

namespace {

void failed(sendresult &res, sendresult::outcome how, uint32_t at = 0, uint8_t reply = 0) {
  res.how = how;
  res.at = at;
  res.reply = reply;
}

// A record of the chain at off: this model's id, the command, the data's length and the data.
uint32_t putrec(uint8_t *h, uint8_t id, uint32_t off, uint8_t cmd, const std::vector<uint8_t> &data) {
  h[off] = id;
  h[off + 1] = cmd;
  h[off + 2] = static_cast<uint8_t>(data.size());
  h[off + 3] = static_cast<uint8_t>(data.size() >> 8);
  if (!data.empty()) memcpy(h + off + 4, data.data(), data.size());
  return off + 4 + static_cast<uint32_t>(data.size());
}

// The records as the chain, from the start of h; the number of records, and where the chain
// ends. Records that do not fit are left out (a whole file's records always fit: readgroup
// measured them against the buffer).
int layout(tilink &l, const std::vector<grouprec> &recs, uint32_t &end) {
  uint32_t off = 0;
  int count = 0;
  auto fits = [&](const std::vector<uint8_t> &d) { return off + 4 + d.size() + 4 <= HSIZE; };
  for (const grouprec &r : recs) {
    if (!fits(r.hdr)) break;
    off = putrec(l.h, l.ctype, off, C_VAR, r.hdr), count++;
    for (const std::vector<uint8_t> &p : r.parts) {
      if (!fits(p)) break;
      off = putrec(l.h, l.ctype, off, C_DATA, p), count++;
    }
  }
  end = off;
  return count;
}

// The chain's records, one after another, and the end of transmission unless a backup went.
void transmit(tilink &l, sendresult &res, int count, bool backup) {
  // The calculator's user may still have to choose to receive: the first packet waits for it.
  pacekeeper watched(l, FAR_ITSUSER);
  uint32_t off = 0;
  recbuf b = l.records();
  for (int i = 0; i < count; i++) {
    uint8_t *r = l.h + off;
    if (l.sendhdr(r)) {
      l.trace("Error: sendblk");
      return failed(res, sendresult::NOACK, off);
    }
    l.pace = FAR_STEADY; // the calculator takes part: it answers at once from here on
    if (r[1] == C_VAR) {
      uint8_t a;
      {
        // A calculator may ask its user about the variable (one of that name exists) before
        // it answers with clear to send.
        pacekeeper asks(l, FAR_ITSUSER);
        a = l.getack();
      }
      if (a != C_CTS) {
        // A calculator refuses a variable it has no room for with the skip packet.
        l.trace(" Error: Calculator not ready (%2x)", a);
        l.trace(a == C_SKIP ? " [Out of Memory - Maybe] \r\n" : "\r\n");
        return failed(res, sendresult::REFUSED, off, a);
      }
      res.vars++;
      l.sendack(C_ACK);
      recview v = b.view(off);
      l.observer->variable(shownname(b, off), v.isbackup() ? 3 : 1);
    }
    off += 4 + b.len(off);
  }
  if (!backup) {
    l.sendack(C_EOT);
    l.getack();
  }
  l.trace(" OK\r\n Data transfered successfully.\r\n");
}

} // namespace

sendresult tilink::sendgroup(const groupread &g) {
  sendresult res;
  res.how = sendresult::BADFILE; // until the chain is built
  // The file's model decides the model, and the transfer buffer holds the file's data length
  // and the records read, as far as the file could be read.
  if (g.model) ctype = g.model->pcid;
  if (g.haslength) hl = g.datalen;
  uint32_t end = 0;
  int count = layout(*this, g.recs, end);
  if (g.how != groupread::READ) {
    trace("%s", g.message.c_str());
    if (g.how == groupread::TOOBIG) failed(res, sendresult::TOOBIG);
    return res;
  }
  h[end] = ctype;
  h[end + 1] = C_EOT;
  hl = static_cast<uint16_t>(end);
  res.how = sendresult::SENT;
  res.backup = g.backup;

  try {
    transmit(*this, res, count, g.backup);
  } catch (fargaveup &gave) {
    // The calculator took part of a packet, or owes an answer it gives at once, and has gone still.
    release();
    trace("\r\n The calculator stopped answering in the middle of the transfer (for %ld s): it gave it up. \r\n",
        (gave.ms + 500) / 1000);
    failed(res, sendresult::GAVEUP);
  }
  return res;
}
