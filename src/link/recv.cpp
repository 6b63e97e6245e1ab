// Receiving a transfer into h: every packet is stored, every packet but an acknowledge is
// acknowledged, and the expectation counter decides when the transfer is over. What the
// records alone do not tell goes into lastrecv: packets whose checksum failed, variables the
// file leaves out, and a transfer that ended out of step, given up or from no known model.
#include <algorithm>
#include <cstdarg>
#include <utility>

#include "cable/line.h"
#include "report.h"
#include "tidef.h"
#include "data/names.h"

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

// Ends the transfer short of its end: the one line that says why, on the console and in
// lastrecv. Releases both lines, which a wait cut short may have left pulled.
void stop(recvreport::outcome how, const std::string &why) {
  setmcr(3);
  lastrecv.how = how;
  lastrecv.why = why;
  say("\r\n %s. \r\n", why.c_str());
}

// The records from the start of h that savefile takes into the file, and the variable
// headers after them: those it leaves out, as it stops at the first record of another model.
void fillleftout() {
  size_t limit = hl < HSIZE ? hl : size_t{HSIZE};
  uint32_t off = 0;
  for (; off < limit; off = recnext(off))
    if ((hbyte(off) & 0x7F) != ctype || hbyte(off + 1) == C_EOT) break;
  for (; off < limit; off = recnext(off))
    if (hbyte(off + 1) == C_VAR) lastrecv.leftout.push_back(shownname(off));
}

// The transfer itself; returns when it is over, with lastrecv.how telling how.
void take(int16_t expect) {
  std::vector<std::pair<uint8_t, std::string>> held; // type and name of every header so far
  int due = 0;            // data packets still owed to the last header
  std::string owner;      // that header's name as shown
  int asks = 0;           // times in a row the packet due has been asked for again
  uint8_t askedfor = 0;   // its command
  for (;;) {
    last = hl;
    int fails = sumfails;
    gethdr();
    if (hfull) {
      // The next packet would not fit: keep what arrived and answer nothing more.
      say("\r\n Transfer too large for the buffer: stopped. \r\n");
      return;
    }
    pace = FAR_STEADY; // the transfer is under way: the calculator drives it to its end
    say("\r\n");
    if (!dataless(h[last + 1]) && reclen(last) > MAXDATA) lastrecv.strays++;
    uint8_t id = h[last];
    if (!knownid(id))
      return stop(recvreport::BADMODEL, format("Machine id %02x is no calculator this program knows: stopped", id));
    ctype = modelofid(id)->pcid;
    uint8_t cmd = h[last + 1];
    if (cmd == C_ACK) {
      say(" Data received. <ACK> \r\n");
      continue;
    }
    if (asks && cmd != askedfor)
      return stop(recvreport::OUTOFSTEP, format("Asked for a packet again, the calculator sent another (%02x): stopped", cmd));
    if (sumfails != fails) {
      if (asks < RESENDS) {
        asks++;
        askedfor = cmd;
        lastrecv.resent++;
        hl = last; // the damaged copy goes: the calculator sends the packet again
        sendack(C_ERR);
        continue;
      }
      lastrecv.badsums++;
    }
    asks = 0;
    switch (cmd) {
    case C_VAR: {
      std::pair<uint8_t, std::string> key{hbyte(last + 6), varname(last)};
      if (due)
        return stop(recvreport::OUTOFSTEP,
                    format("A variable header came where the data of %s was due: the calculator started over",
                           owner.c_str()));
      if (std::find(held.begin(), held.end(), key) != held.end())
        return stop(recvreport::OUTOFSTEP,
                    format("The calculator sent %s a second time: it started the transfer over", shownname(last).c_str()));
      held.push_back(key);
      owner = shownname(last);
      sendack(C_ACK);
      expect = 1;
      due = 1;
      sendack(C_CTS);
      if (dump_hdr(h + last) == inuse().backuptype) expect = due = 3;
      break;
    }
    case C_DATA:
      sendack(C_ACK);
      if (!due && expect < 5) lastrecv.strays++; // a screen is the one data packet with no header
      if (due) due--;
      if (expect == 1) expect = 0;
      else if (expect >= 5) return;
      else if (expect > 1) expect++;
      break;
    case C_EOT:
      if (due)
        return stop(recvreport::OUTOFSTEP,
                    format("The transfer ended before the data of %s: the calculator gave it up", owner.c_str()));
      sendack(C_ACK);
      return;
    default:
      sendack(C_ACK);
      break;
    }
  }
}

} // namespace

void recv(int16_t expect) {
  lastrecv = recvreport{};
  hl = 0;
  hfull = false;
  // The screen request is out when the counter starts at 5: the calculator answers at once.
  // Otherwise the first packet comes when the calculator's user presses SEND.
  pacekeeper watched(expect >= 5 ? FAR_STEADY : FAR_ITSUSER);
  try {
    take(expect);
  } catch (fargaveup &g) {
    stop(recvreport::GAVEUP,
         format("Nothing more came for %ld seconds in the middle of the transfer: the calculator gave it up",
                (g.ms + 500) / 1000));
  }
  if (lastrecv.how == recvreport::DONE && !hfull) fillleftout();
}
