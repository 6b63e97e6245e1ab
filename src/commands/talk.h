// Talk mode's times: how long it waits for the other end before it calls a byte collided,
// unanswered or cut off, and how it takes turns with an end that types too.
#pragma once

struct talktiming {
  long ackms = 100;     // a bit offered with no acknowledge this long: met the peer's, or nobody
  long giveupms = 2000; // a key that no peer takes this long is dropped (one line says so)
  long bitms = 500;     // a byte coming in whose sender makes no move this long is dropped
  long yieldms = 200;   // after a byte sent to an end that talks too, its turn first (at most this)
  long activems = 1000; // an end that sent a byte this recently talks too
  long backoffms = 100; // after meeting the peer's byte, each end waits its own time up to this
};
