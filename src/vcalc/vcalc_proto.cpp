// The calculator's side of the packet exchanges: sending its memory when its user presses
// SEND, answering a screen request, and receiving variables and backups.
#include "vcalc/vcalc.h"

#include "cable/simcable.h"
#include "options.h"

namespace {
// Packets the log keeps, and the bytes of their data: the older half goes when either is
// full, so that a PC that floods the calculator with packets does not fill its memory.
enum { LOGMAX = 4096, LOGBYTES = 1 << 20 };

// The reason a skip packet carries: the user left the transfer, skipped this variable, or
// there is no room for it.
enum : uint8_t { REJ_EXIT = 1, REJ_SKIP = 2, REJ_MEMORY = 3 };

// Filler programs of a flooded group: this many bytes of data each.
enum { FILLSIZE = 4000 };
} // namespace

vcalc::vcalc(int m, long mem)
    : facts(m == TI82.number ? TI82 : TI85), model(facts.number), id(facts.calcid),
      memory(mem >= 0 ? mem : facts.memory) {
  demo();
}

// ---- packets out ----------------------------------------------------------------------

void vcalc::note(pkt p) {
  logbytes += p.data.size();
  log.push_back(std::move(p));
  if (log.size() <= LOGMAX && logbytes <= LOGBYTES) return;
  size_t n = 0;
  while (n < log.size() && (log.size() - n > LOGMAX / 2 || logbytes > LOGBYTES / 2)) logbytes -= log[n++].data.size();
  log.erase(log.begin(), log.begin() + static_cast<long>(n));
}

void vcalc::packet(uint8_t cmd, const uint8_t *data, uint16_t len) {
  packetsout++;
  bool cut = faults.longpkt == packetsout;
  uint16_t announced = cut ? faults.longlen : len;
  std::vector<uint8_t> b{id, cmd, static_cast<uint8_t>(announced), static_cast<uint8_t>(announced >> 8)};
  if (!cut && len) {
    uint16_t sum = 0;
    for (uint16_t i = 0; i < len; i++) sum = static_cast<uint16_t>(sum + data[i]);
    if (faults.badsum == packetsout) sum = static_cast<uint16_t>(sum + 1);
    b.insert(b.end(), data, data + len);
    b.push_back(static_cast<uint8_t>(sum));
    b.push_back(static_cast<uint8_t>(sum >> 8));
  }
  link.send(b);
  note({true, id, cmd, announced, std::vector<uint8_t>(data, data + (cut ? 0 : len))});
}

// An acknowledge. Real calculators' acknowledges of a packet with data may carry a length
// field that is not 0; with quirks on, it holds the length of the packet acknowledged. The
// acknowledge of a packet without data (clear to send, end of transmission, the screen
// request) always carries 0: PCs written against real calculators take anything else there
// as a refusal.
void vcalc::ack(uint16_t acked) {
  uint16_t field = quirks ? acked : 0;
  packetsout++;
  if (faults.longpkt == packetsout) field = faults.longlen;
  uint8_t b[4] = {id, C_ACK, static_cast<uint8_t>(field), static_cast<uint8_t>(field >> 8)};
  link.send(b, 4);
  note({true, id, C_ACK, field, {}});
}

// ---- packets in -----------------------------------------------------------------------

void vcalc::onbyte(uint8_t b) {
  if (rxpos < 4) {
    rxhead[rxpos++] = b;
    if (rxpos < 4) return;
    uint16_t len = rxhead[2] | rxhead[3] << 8;
    rxdata.clear();
    rxsum = 0;
    rxneed = !carriesdata(rxhead[1], READ_CALC) || len == 0 ? 4 : 4 + size_t(len) + 2;
  } else {
    size_t len = rxneed - 6;
    if (rxpos < 4 + len) {
      rxdata.push_back(b);
      rxsum = static_cast<uint16_t>(rxsum + b);
    } else if (rxpos == 4 + len) {
      rxcs = b;
    } else {
      rxcs = static_cast<uint16_t>(rxcs | b << 8);
    }
    rxpos++;
  }
  if (rxpos == rxneed) {
    rxpos = 0;
    handle();
  }
}

void vcalc::handle() {
  uint8_t cmd = rxhead[1];
  uint16_t len = rxhead[2] | rxhead[3] << 8;
  note({false, rxhead[0], cmd, len, rxdata});
  if ((rxhead[0] & 0x0F) != facts.pcid) return; // not meant for this model
  bool sumok = rxneed == 4 || rxcs == rxsum;
  if (rxneed > 4 && ++datain >= faults.rxbad && faults.rxbad && datain < faults.rxbad + faults.rxbadfor) sumok = false;

  switch (st) {
  case ST_TXCTS:
    if (cmd == C_ACK) return; // the PC's acknowledge of our header; clear to send follows
    if (cmd == C_ERR) return packet(C_VAR, out[outi].hdr); // it came damaged: once more
    if (cmd == C_CTS) {
      ack(0);
      parti = 0;
      packet(C_DATA, out[outi].parts[0]);
      st = ST_TXACK;
      return;
    }
    break;
  case ST_TXACK:
    if (cmd == C_ACK) return sendnext();
    if (cmd == C_ERR) return packet(C_DATA, out[outi].parts[parti]);
    break;
  case ST_TXEOT: // the end of its SEND
    if (cmd == C_ACK) {
      st = ST_IDLE;
      sendended();
      return;
    }
    break;
  case ST_TXSCR:
    if (cmd == C_ERR && st == ST_TXSCR) return packet(C_DATA, screen);
    if (cmd == C_ACK) {
      st = ST_IDLE;
      return;
    }
    break;
  case ST_RXDATA:
    if (cmd == C_ACK || cmd == C_CTS) return;
    if (cmd == C_DATA) {
      if (!sumok) return packet(C_ERR, nullptr, 0); // please send it again
      // The room is that of the data that came, whatever the header announced: what does
      // not fit is refused in place of the acknowledge, and nothing of it is kept.
      if (!fitspart(rxdata.size())) {
        st = ST_IDLE;
        return skip(REJ_MEMORY);
      }
      ack(len);
      if (rxisbackup) rxbk.part[3 - rxparts] = rxdata;
      else rxvar.data = rxdata;
      if (--rxparts == 0) {
        if (rxisbackup) {
          backup = rxbk;
          hasbackup = true;
        } else {
          store(rxvar);
        }
        st = ST_IDLE;
      }
      return;
    }
    break;
  case ST_IDLE:
    break;
  }

  // Idle, or a packet that the exchange under way did not expect: that exchange is over, and
  // the packet begins whatever it asks for.
  st = ST_IDLE;
  pcbegan();
  switch (cmd) {
  case C_VAR:
    header(sumok);
    break;
  case C_SCR:
    ack(0);
    packet(C_DATA, screen);
    st = ST_TXSCR;
    break;
  case C_EOT:
    ack(0);
    break;
  case C_DATA: // no header before it: acknowledged and dropped
    if (sumok) ack(len);
    else packet(C_ERR, nullptr, 0);
    break;
  default: // acknowledge, clear to send, anything else: nothing to answer
    break;
  }
}

void vcalc::skip(uint8_t why) { packet(C_SKIP, &why, 1); }

// A variable header from the PC: clear to send, or a refusal (out of memory when it does
// not fit, skip for any other reason).
void vcalc::header(bool sumok) {
  if (!sumok) return packet(C_ERR, nullptr, 0);
  ack(static_cast<uint16_t>(rxdata.size()));
  if (faults.nocts) {
    if (faults.nocts == C_SKIP) skip(REJ_SKIP);
    else packet(faults.nocts, nullptr, 0);
    return;
  }
  const std::vector<uint8_t> &d = rxdata;
  if (d.size() >= 3 && d[2] == facts.backuptype) {
    if (d.size() < 7) return skip(REJ_SKIP); // without the lengths of its parts
    rxisbackup = true;
    rxbk = vbackup{};
    rxbk.hdr = d;
    rxparts = 3;
    if (!fits(d[3] | d[4] << 8, d[5] | d[6] << 8)) return skip(REJ_MEMORY);
  } else {
    // Without a type byte, or (TI-85) with a name that runs past the header, it is not a
    // variable it could store.
    if (d.size() < 3 || (facts.names == NAME_COUNTED && (d.size() < 4 || d.size() < 4u + d[3]))) return skip(REJ_SKIP);
    rxisbackup = false;
    rxvar = vvar{d, {}};
    rxparts = 1;
    if (!fits(d[0] | d[1] << 8, 0)) return skip(REJ_MEMORY);
  }
  packet(C_CTS, nullptr, 0);
  st = ST_RXDATA;
}

// ---- sending the memory -----------------------------------------------------------------

// The PC listens on an idle link: the user presses SEND, and the whole memory goes out as a
// group (each header, clear to send, data, and finally the end of transmission), or as a
// backup (its header and three data parts, no end of transmission).
void vcalc::pressesend() {
  out.clear();
  outi = parti = 0;
  outgroup = !sendbackup;
  if (sendbackup) {
    vbackup b = hasbackup ? backup : makebackup();
    out.push_back({b.hdr, {b.part[0], b.part[1], b.part[2]}});
  } else {
    long total = 0;
    for (const vvar &v : vars) {
      out.push_back({v.hdr, {v.data}});
      total += 4 + long(v.hdr.size()) + 4 + 4 + long(v.data.size());
    }
    for (int n = 1; total < faults.flood; n++) {
      std::string nm = "FILL" + std::to_string(n);
      std::vector<uint8_t> d(FILLSIZE, 0x2B);
      d[0] = static_cast<uint8_t>(FILLSIZE - 2);
      d[1] = static_cast<uint8_t>((FILLSIZE - 2) >> 8);
      vvar f = makevar(facts.progtype, {nm.begin(), nm.end()}, d);
      out.push_back({f.hdr, {f.data}});
      total += 4 + long(f.hdr.size()) + 4 + 4 + FILLSIZE;
    }
  }
  if (out.empty()) {
    packet(C_EOT, nullptr, 0);
    st = ST_TXEOT;
    return;
  }
  packet(C_VAR, out[0].hdr);
  st = ST_TXCTS;
}

// The PC acknowledged a data part: the next part, the next variable, or the end.
void vcalc::sendnext() {
  if (++parti < out[outi].parts.size()) {
    packet(C_DATA, out[outi].parts[parti]);
    return;
  }
  parti = 0;
  if (++outi < out.size()) {
    packet(C_VAR, out[outi].hdr);
    st = ST_TXCTS;
    return;
  }
  out.clear();
  if (outgroup) {
    packet(C_EOT, nullptr, 0);
    st = ST_TXEOT;
  } else {
    st = ST_IDLE; // a backup has no end of transmission
    sendended();
  }
}

bool vcalc::presssend() {
  if (!idle()) return false;
  pressesend();
  return true;
}

void vcalc::onidle() {
  if (st == ST_IDLE && rxpos == 0 && (link.idlerun() >= sendafter || listenedidle() >= sendafter) && maysend())
    pressesend();
}

void vcalc::abandon() {
  st = ST_IDLE;
  rxpos = 0;
  rxparts = 0;
  out.clear();
}

// ---- the peer the options ask for ---------------------------------------------------------

std::unique_ptr<peer> makepeer(const options &o, std::string &err) {
  if (o.sim == -1) return std::make_unique<vecho>();
  int m = o.sim ? o.sim : o.calc ? o.calc : 85;
  auto c = std::make_unique<vcalc>(m, o.simmemory);
  c->quirks = o.simquirks;
  c->sendbackup = o.simbackup;
  if (!o.simload.empty()) {
    c->clear();
    for (const std::string &f : o.simload)
      if (!c->load(f, err)) return nullptr;
  }
  return c;
}

std::unique_ptr<linedev> makesimline(const options &o, std::string &err) {
  std::unique_ptr<::peer> p = makepeer(o, err);
  if (!p) return nullptr;
  return std::make_unique<simcable>(std::move(p));
}
