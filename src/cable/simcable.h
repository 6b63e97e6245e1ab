// The simulated cable: two ends that each pull line D and line R, a line reading low while
// either end pulls it. The PC's end is the modem-control register; the far end is a peer
// (the virtual calculator or the echo peer).
//
// It runs in lock-step with the PC: every status read first advances the peer by one step
// and then reads the lines, so every run is deterministic and no count depends on thread
// scheduling. A write that changes the PC's pulls while the peer has not yet seen the
// previous change gives the peer one step first, so that the peer sees every state of the
// lines the PC makes (a release followed at once by a new pull on the same line would
// otherwise never show).
#pragma once
#include <memory>

#include "cable/line.h"
#include "cable/peer.h"

class simcable : public linedev {
public:
  explicit simcable(std::unique_ptr<::peer> far);
  void setmcr(uint8_t v) override;
  uint8_t getmsr() override;
  // The far end only moves when the PC reads, so a long idle wait (talk mode with nothing to
  // say) rests 20 ms at a time, after 100 ms, instead of spinning a core; no count changes.
  void idlewait() override;
  bool lockstep() const override { return true; }

  ::peer &peer() { return *far; }

  bool dhigh() const { return !((pc | fp) & PULL_D); }
  bool rhigh() const { return !((pc | fp) & PULL_R); }
  uint8_t pcpulls() const { return pc; }
  uint8_t farpulls() const { return fp; }

  long reads = 0;   // status reads
  long writes = 0;  // control writes
  long steps = 0;   // steps of the peer (one per read, plus those a write gives)

private:
  void stepfar();
  void latch();

  std::unique_ptr<::peer> far;
  uint8_t pc = 0, fp = 0;  // pulls of each end
  bool unseen = false;     // the PC's pulls changed since the peer's last step
  bool lastd = true;       // line D's level when last looked at
  bool ddsr = false;       // line D changed since the last status read
  long idlereads = -100;   // reads at the last idle wait
  long idlesince = 0;      // when the current idle stretch began, in ms
};
