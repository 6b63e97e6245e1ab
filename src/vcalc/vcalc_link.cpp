// The calculator's end of the bit handshake, as a state machine advanced one step at a time,
// and the give-up of an exchange that the other end has abandoned.
#include <algorithm>

#include "clock.h"
#include "vcalc/vcalc.h"

namespace {
// Steps of idle link that a byte waits for before it starts after the calculator has been
// receiving: the sender that just finished wants to see both lines high twice (its sample
// is two agreeing reads) before it turns to receive.
enum { TURNAROUND = 2 };

uint8_t bitline(uint8_t bit) { return bit ? PULL_D : PULL_R; }
} // namespace

uint8_t vlink::heldnow() const {
  long n = steps - 1; // the step whose pulls these are
  if (!faults.hold || n < faults.holdfrom) return 0;
  if (faults.holdsteps >= 0 && n >= faults.holdfrom + faults.holdsteps) return 0;
  return faults.hold;
}

// A seen cause is answered once it has waited the late steps; false until then.
bool vlink::react(bool cause) {
  if (!cause) {
    wait = 0;
    return false;
  }
  if (wait < faults.late) {
    wait++;
    return false;
  }
  wait = 0;
  return true;
}

void vlink::send(const uint8_t *p, size_t n) {
  if (qpos == queue.size()) {
    queue.clear();
    qpos = 0;
  }
  queue.insert(queue.end(), p, p + n);
}

std::vector<uint8_t> vlink::take() {
  // A byte under way (mode not idle) is the one at qpos; it has begun and stays.
  size_t from = qpos + (mode == TX_ACK || mode == TX_REL ? 1 : 0);
  std::vector<uint8_t> out;
  if (from < queue.size()) {
    out.assign(queue.begin() + static_cast<long>(from), queue.end());
    queue.resize(from);
  }
  return out;
}

bool vlink::received(uint8_t &b) const {
  if (gotbyte) b = got;
  return gotbyte;
}

void vlink::reset() {
  mode = IDLE;
  mine = 0;
  wait = 0;
  queue.clear();
  qpos = 0;
  txn = txi = 0;
  rxval = 0;
  rxbits = 0;
  gotbyte = false;
}

void vlink::drop() {
  reset();
  settle = true;
  idle = 0;
}

void vlink::fresh() {
  reset();
  settle = false;
  idle = 0;
}

void vlink::startbyte() {
  uint8_t b = queue[qpos];
  long n = bytesout + 1;
  txn = 0;
  for (int i = 0; i < 8; i++) {
    uint8_t bit = b >> i & 1;
    if (faults.flipbyte == n && faults.flipbit == i) bit ^= 1;
    if (faults.dropbyte == n && faults.dropbit == i) continue;
    txbits[txn++] = bit;
  }
  txi = 0;
  mine = bitline(txbits[0]);
  mode = TX_ACK;
}

// The bit under way is complete: pulls for the next one, or ends the byte (and goes straight
// on with the next queued byte, as the receiver is waiting for it). False at the end of the
// queue.
bool vlink::nextbit() {
  if (++txi < txn) {
    mine = bitline(txbits[txi]);
    mode = TX_ACK;
    return true;
  }
  bytesout++;
  qpos++;
  mine = 0;
  mode = IDLE;
  if (qpos < queue.size()) {
    startbyte();
    return true;
  }
  queue.clear();
  qpos = 0;
  return false;
}

uint8_t vlink::step(bool dh, bool rh) {
  steps++;
  gotbyte = false;
  uint8_t before = mine;
  uint8_t ours = lastout; // what we pulled while the levels seen were formed
  idle = dh && rh ? idle + 1 : 0;
  int lv = dh << 1 | rh;
  movedflag = lv != prevlv;
  prevlv = lv;

  if (!mute && faults.silentafter >= 0 && bytesin + bytesout >= faults.silentafter) {
    mute = true;
    reset();
  }
  if (settle && dh && rh) settle = false;
  if (!mute && !settle) {
    switch (mode) {
    case IDLE: {
      // A line pulled low by the other end (not by us: a held line, or one we let go of
      // only now) is the first step of a bit coming in.
      bool dpull = !dh && !(ours & PULL_D);
      bool rpull = !rh && !(ours & PULL_R);
      if (dpull || rpull) {
        if (react(true)) {
          if (dpull && !rpull) { // a 1 bit: acknowledge on R, wait for D to be released
            rxval |= static_cast<uint8_t>(1 << rxbits);
            mine = PULL_R;
            watch = PULL_D;
          } else { // a 0 bit (R pulled, or both lines low): acknowledge on D
            mine = PULL_D;
            watch = PULL_R;
          }
          mode = RX_REL;
        }
      } else if (rxbits == 0 && qpos < queue.size() && idle >= TURNAROUND) {
        // Something to send, and the link is idle.
        if (react(true)) startbyte();
      } else {
        wait = 0;
      }
      break;
    }
    case RX_REL:
      if (react(watch == PULL_D ? dh : rh)) {
        mine = 0;
        mode = IDLE;
        if (++rxbits == 8) {
          got = rxval;
          gotbyte = true;
          rxval = 0;
          rxbits = 0;
          bytesin++;
        }
      }
      break;
    case TX_ACK: // the receiver pulls the other line: both read low
      if (react(!dh && !rh)) {
        mine = 0;
        mode = TX_REL;
        bitsacked++;
      }
      break;
    case TX_REL: // the receiver has let go as well
      if (react(dh && rh)) nextbit();
      break;
    }
  }
  movedflag = movedflag || mine != before || gotbyte;
  lastout = mine | heldnow();
  return lastout;
}

// ---- give-up, and what the PC is doing ------------------------------------------------------

// An exchange is given up when nothing has moved for giveupms: looked at before each step
// takes in the levels, so that a PC that went away for a while (no reads at all, on a
// lock-step cable) finds the calculator starting afresh, whatever the lines now show.
// The coarse clock is cheap enough to read at every step of an exchange, and fine enough for
// a limit of seconds.
bool linkpeer::giveup(int64_t now) {
  if (!wasbusy || now - tprog < giveupms) return false;
  link.drop();
  abandon();
  giveups++;
  wasbusy = false;
  if (tookpart()) { // the PC may still wait inside that transfer
    armed = false;
    tdisarm = now;
  }
  return true;
}

// A read of the far end's at now: stretches of reads, and the ways back to armed.
void linkpeer::noteread(int64_t now) {
  if (tlook < 0 || now - tlook >= rearmms) {
    // A stretch that read after the give-up has ended: the PC has left that transfer.
    if (!armed && tlook >= 0 && tlook >= tdisarm) armed = true;
    tstretch = now;
    // A pause as long as the repeat is the user at the PC's prompt: the next SEND is a first
    // one. A shorter one (the PC saving what came) neither counts as listening nor resets.
    // The first read heard of since the PC came tells of no pause: a SEND may have gone since.
    if (tlook >= 0 && now - tlook >= repeatms) sentlast = false;
  } else {
    listened += now - tlook;
  }
  tlook = now;
  if (!armed && now - std::max(tdisarm, tstretch) >= listenms) armed = true;
}

int64_t linkpeer::listenedidle() const {
  if (!readsknown || tlook < 0 || link.idlerun() == 0 || tnow - tlook >= rearmms) return 0;
  return tnow - std::max(tidle, tstretch);
}

bool linkpeer::maysend() const {
  return present && armed && (!sentlast || listened >= repeatms);
}

void linkpeer::sendended() {
  sentlast = true;
  listened = 0;
}

uint8_t linkpeer::tick() {
  tnow = coarsems();
  giveup(tnow);
  return link.pulls();
}

void linkpeer::restart(farchange why) {
  tnow = coarsems();
  if (wasbusy) {
    abandon();
    wasbusy = false;
  }
  // The lines as the new far end pulls them are its own (a PC may begin a packet as soon as it
  // comes, before the calculator sees it): read as they are.
  link.fresh();
  present = why != FAR_NONE;
  armed = why != FAR_UNKNOWN;
  tdisarm = tnow;
  tlook = -1;
  sentlast = false;
}

void linkpeer::farread(int64_t now) {
  readsknown = true;
  noteread(now);
}

uint8_t linkpeer::step(bool dhigh, bool rhigh) {
  int64_t t = tnow = coarsems();
  giveup(t);
  if (!readsknown) noteread(t);
  uint8_t p = link.step(dhigh, rhigh);
  if (link.idlerun() <= 1) tidle = t;
  uint8_t b;
  if (link.received(b)) onbyte(b);
  bool busy = link.busy() || inexchange();
  if (busy) {
    if (!wasbusy) heardat = link.bytesin - (link.received(b) ? 1 : 0), ackedat = link.bitsacked;
    if (!wasbusy || link.moved()) tprog = t;
  } else {
    onidle();
    if (link.busy() || inexchange()) busy = true, tprog = t, heardat = link.bytesin, ackedat = link.bitsacked;
  }
  wasbusy = busy;
  return p;
}

void linkpeer::giveup() {
  link.reset();
  abandon();
  giveups++;
  wasbusy = false;
}
