// Sending a group file's records: they become a chain of packet records in h, which is
// then transmitted record by record, each variable header answered by clear to send.
#include <cstring>

#include "cable/line.h"
#include "data/groupfile.h"
#include "report.h"
#include "tidef.h"

static void transmit(int count, bool backup);

static void failed(sendresult::outcome how, uint32_t at = 0, uint8_t reply = 0) {
  lastsend.how = how;
  lastsend.at = at;
  lastsend.reply = reply;
}

// A record of the chain at off: this model's id, the command, the data's length and the data.
static uint32_t putrec(uint32_t off, uint8_t cmd, const std::vector<uint8_t> &data) {
  h[off] = ctype;
  h[off + 1] = cmd;
  h[off + 2] = static_cast<uint8_t>(data.size());
  h[off + 3] = static_cast<uint8_t>(data.size() >> 8);
  if (!data.empty()) memcpy(h + off + 4, data.data(), data.size());
  return off + 4 + static_cast<uint32_t>(data.size());
}

// The records as the chain, from the start of h; the number of records, and where the chain
// ends. Records that do not fit are left out (a whole file's records always fit: readgroup
// measured them against the buffer).
static int layout(const std::vector<grouprec> &recs, uint32_t &end) {
  uint32_t off = 0;
  int count = 0;
  auto fits = [&](const std::vector<uint8_t> &d) { return off + 4 + d.size() + 4 <= HSIZE; };
  for (const grouprec &r : recs) {
    if (!fits(r.hdr)) break;
    off = putrec(off, C_VAR, r.hdr), count++;
    for (const std::vector<uint8_t> &p : r.parts) {
      if (!fits(p)) break;
      off = putrec(off, C_DATA, p), count++;
    }
  }
  end = off;
  return count;
}

void sendgroup(const groupread &g) {
  lastsend = sendresult{};
  lastsend.how = sendresult::BADFILE; // until the chain is built
  // The file's model decides the model, and the transfer buffer holds the file's data length
  // and the records read, as far as the file could be read.
  if (g.model) ctype = g.model->pcid;
  if (g.haslength) hl = g.datalen;
  uint32_t end = 0;
  int count = layout(g.recs, end);
  if (g.how != groupread::READ) {
    say("%s", g.message.c_str());
    if (g.how == groupread::TOOBIG) failed(sendresult::TOOBIG);
    return;
  }
  h[end] = ctype;
  h[end + 1] = C_EOT;
  hl = static_cast<uint16_t>(end);
  lastsend.how = sendresult::SENT;
  lastsend.backup = g.backup;

  try {
    transmit(count, g.backup);
  } catch (fargaveup &gave) {
    // The calculator took part of a packet, or owes an answer it gives at once, and has gone still.
    setmcr(3);
    say("\r\n The calculator stopped answering in the middle of the transfer (for %ld s): it gave it up. \r\n",
        (gave.ms + 500) / 1000);
    failed(sendresult::GAVEUP);
  }
}

// The chain's records, one after another, and the end of transmission unless a backup went.
static void transmit(int count, bool backup) {
  // The calculator's user may still have to choose to receive: the first packet waits for it.
  pacekeeper watched(FAR_ITSUSER);
  uint32_t off = 0;
  for (int i = 0; i < count; i++) {
    uint8_t *r = h + off;
    if (sendhdr(r)) {
      say("Error: sendblk");
      return failed(sendresult::NOACK, off);
    }
    pace = FAR_STEADY; // the calculator takes part: it answers at once from here on
    if (r[1] == C_VAR) {
      uint8_t a;
      {
        // A calculator may ask its user about the variable (one of that name exists) before
        // it answers with clear to send.
        pacekeeper asks(FAR_ITSUSER);
        a = getack();
      }
      if (a != C_CTS) {
        // A calculator refuses a variable it has no room for with the skip packet.
        say(" Error: Calculator not ready (%2x)", a);
        say(a == C_SKIP ? " [Out of Memory - Maybe] \r\n" : "\r\n");
        return failed(sendresult::REFUSED, off, a);
      }
      lastsend.vars++;
      sendack(C_ACK);
    }
    off += 4 + reclen(off);
  }
  if (!backup) {
    sendack(C_EOT);
    getack();
  }
  say(" OK\r\n Data transfered successfully.\r\n");
}
