// Talk mode's times: how long it waits for the other end before it calls a byte collided,
// unanswered or cut off, and how it takes turns with an end that types too.
#pragma once

struct talktiming {
  long ackms = 100;      // an offered bit with no acknowledge for this long: collided, or nobody there
  long giveupms = 2000;  // a key that no peer takes for this long is dropped (one line says so)
  long bitms = 500;      // a byte coming in whose sender makes no move for this long is dropped
  long yieldms = 40;     // after a byte sent to an end that talks too, its turn comes first
  long activems = 1000;  // an end that sent a byte this recently talks too
  long backoffms = 100;  // after a collision, each end waits a time of its own up to this
};
extern talktiming talktimes;
