// The shared state's one home: the globals of state.h, and their start-up values.
#include "state.h"

#include <cstring>

#include "tidef.h"
#include "tools/tools.h"

// Holds the storage of the shared globals and the functions that put them back. The start-up
// values stand twice, in these initialisers and in resetstate, so a changed default must go into
// both. def_sl1 and def_sl2 are null until init runs.
uint16_t port = 0x3F8;
uint8_t ctype = 5;
uint8_t h[HSIZE];
uint16_t hl, last;
FILE *file;
unsigned char fname[130];
const char *def_sl1, *def_sl2;
int16_t zcnt = 10000;
bool hfull;
int sumfails;
void (*pktprogress)(const uint8_t *rec, unsigned done);
farpace pace = FAR_UNWATCHED;
options opt;
recvreport lastrecv;
sendresult lastsend;

void init() {
  def_sl1 = "\n|12[|14L|12]|15ist files |12[|14C|12]|15hange Directory  |12[|14B|12]|15atch Receive\r";
  def_sl2 = "\n|12[|14Q|12]|15uit, |12[|14S|12]|15creen, |12[|14D|12]|15isp.buf, |12[|14V|12]|15iew.buf, "
            "|12[|14R|12]|15ecv, |12[|14X|12]|15mit, TI-8|12[|145|12/|142|12]|15, |12[|14H|12]|15elp";
}

void resetstate() {
  port = 0x3F8;
  ctype = 5;
  memset(h, 0, sizeof h);
  hl = last = 0;
  dropfile();
  memset(fname, 0, sizeof fname);
  zcnt = 10000;
  hfull = false;
  sumfails = 0;
  pktprogress = nullptr;
  pace = FAR_UNWATCHED;
  // Fresh objects bring back the defaults written in the struct declarations, such as pngscale 4
  // and simmemory -1.
  opt = options{};
  lastrecv = recvreport{};
  lastsend = sendresult{};
  init();
}

void resetglobals() {
  waitstopped = nullptr;
  resetstate();
}
