// Receiving a transfer into h: every packet is stored, every packet but an acknowledge is
// acknowledged, and the expectation counter decides when the transfer is over. What the
// records alone do not tell goes into the report: packets whose checksum failed, variables
// the file leaves out, and a transfer that ended out of step, given up or from no known model.
#include <algorithm>
#include <cstdarg>
#include <utility>

#include "data/names.h"
#include "link/link.h"

namespace {

// The machine ids a calculator or a PC of a known model sends.
bool knownid(uint8_t id) {
  for (const calcmodel *m : calcmodels)
    if (id == m->calcid || id == m->pcid) return true;
  return false;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char b[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  return b;
}

// Ends the transfer short of its end: the one line that says why, to the observer and in the
// report. Releases both lines, which a wait cut short may have left pulled.
void endshort(tilink &l, recvreport &rep, recvreport::outcome how, const std::string &why) {
  l.release();
  rep.how = how;
  rep.why = why;
  l.trace("\r\n %s. \r\n", why.c_str());
}

// The records from the start of the buffer that savefile takes into the file, and the variable
// headers after them: those it leaves out, as it stops at the first record of another model.
void fillleftout(const recbuf &b, uint8_t model, recvreport &rep) {
  size_t limit = b.limit();
  uint32_t off = 0;
  for (; off < limit; off = b.next(off))
    if (b.view(off).pcid() != model || b.view(off).cmd() == C_EOT) break;
  for (; off < limit; off = b.next(off))
    if (b.view(off).isheader()) rep.leftout.push_back(shownname(b, off));
}

// The transfer itself; returns when it is over, with rep.how telling how.
void take(tilink &l, recvreport &rep, int16_t expect) {
  uint16_t &hl = l.hl, &last = l.last;
  recbuf b = l.records();
  std::vector<std::pair<uint8_t, std::string>> held; // type and name of every header so far
  int due = 0;            // data packets still owed to the last header
  std::string owner;      // that header's name as shown
  int asks = 0;           // times in a row the packet due has been asked for again
  uint8_t askedfor = 0;   // its command
  for (;;) {
    last = hl;
    hdrread got = l.gethdr();
    b.hl = hl;
    if (got.full) {
      // The next packet would not fit: keep what arrived and answer nothing more.
      rep.toobig = true;
      l.trace("\r\n Transfer too large for the buffer: stopped. \r\n");
      return;
    }
    l.pace = FAR_STEADY; // the transfer is under way: the calculator drives it to its end
    l.trace("\r\n");
    recview r = b.view(last);
    if (got.how == hdrread::TOOLONG) rep.strays++;
    uint8_t id = r.id();
    if (!knownid(id))
      return endshort(l, rep, recvreport::BADMODEL, format("Machine id %02x is no calculator this program knows: stopped", id));
    l.ctype = r.model()->pcid; // the model in use follows the calculator
    uint8_t cmd = r.cmd();
    if (cmd == C_ACK) {
      l.trace(" Data received. <ACK> \r\n");
      continue;
    }
    if (asks && cmd != askedfor)
      return endshort(l, rep, recvreport::OUTOFSTEP, format("Asked for a packet again, the calculator sent another (%02x): stopped", cmd));
    if (!got.sumok) {
      if (asks < RESENDS) {
        asks++;
        askedfor = cmd;
        rep.resent++;
        hl = last; // the damaged copy goes: the calculator sends the packet again
        l.sendack(C_ERR);
        continue;
      }
      rep.badsums++;
    }
    asks = 0;
    switch (cmd) {
    case C_VAR: {
      std::pair<uint8_t, std::string> key{r.type(), varname(b, last)};
      if (due)
        return endshort(l, rep, recvreport::OUTOFSTEP,
                        format("A variable header came where the data of %s was due: the calculator started over",
                           owner.c_str()));
      if (std::find(held.begin(), held.end(), key) != held.end())
        return endshort(l, rep, recvreport::OUTOFSTEP,
                        format("The calculator sent %s a second time: it started the transfer over", shownname(b, last).c_str()));
      held.push_back(key);
      owner = shownname(b, last);
      l.sendack(C_ACK);
      expect = 1;
      due = 1;
      l.sendack(C_CTS);
      l.observer->header(b, last);
      if (r.type() == l.inuse().backuptype) expect = due = 3;
      l.observer->variable(owner, due);
      break;
    }
    case C_DATA:
      l.sendack(C_ACK);
      if (!due && expect < 5) rep.strays++; // a screen is the one data packet with no header
      if (due) due--;
      if (expect == 1) expect = 0;
      else if (expect >= 5) return;
      else if (expect > 1) expect++;
      break;
    case C_EOT:
      if (due)
        return endshort(l, rep, recvreport::OUTOFSTEP,
                        format("The transfer ended before the data of %s: the calculator gave it up", owner.c_str()));
      l.sendack(C_ACK);
      return;
    default:
      l.sendack(C_ACK);
      break;
    }
  }
}

} // namespace

recvreport tilink::recv(int16_t expect) {
  recvreport rep;
  hl = 0;
  // The screen request is out when the counter starts at 5: the calculator answers at once.
  // Otherwise the first packet comes when the calculator's user presses SEND.
  pacekeeper watched(*this, expect >= 5 ? FAR_STEADY : FAR_ITSUSER);
  try {
    take(*this, rep, expect);
  } catch (fargaveup &g) {
    endshort(*this, rep, recvreport::GAVEUP,
         format("Nothing more came for %ld seconds in the middle of the transfer: the calculator gave it up",
                (g.ms + 500) / 1000));
  }
  if (rep.how == recvreport::DONE && !rep.toobig) fillleftout(records(), ctype, rep);
  return rep;
}
