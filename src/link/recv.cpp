// Receiving a transfer into h: every packet is stored, every packet but an acknowledge is
// acknowledged, and the expectation counter decides when the transfer is over.
#include "console/console.h"
#include "tidef.h"

recvreport lastrecv;

void recv(int16_t expect) {
  hl = 0;
  hfull = false;
  for (;;) {
    last = hl;
    gethdr();
    if (hfull) {
      // The next packet would not fit: keep what arrived and answer nothing more.
      cprintf("\r\n Transfer too large for the buffer: stopped. \r\n");
      return;
    }
    cprintf("\r\n");
    ctype = h[last] & 0x0F;
    uint8_t cmd = h[last + 1];
    if (cmd == C_ACK) {
      cprintf(" Data received. <ACK> \r\n");
      continue;
    }
    sendack(C_ACK);
    switch (cmd) {
    case C_VAR:
      expect = 1;
      sendack(C_CTS);
      if (dump_hdr(h + last) == backuptype(ctype)) expect = 3;
      break;
    case C_DATA:
      if (expect == 1) expect = 0;
      else if (expect >= 5) return;
      else if (expect > 1) expect++;
      break;
    case C_EOT:
      return;
    }
  }
}

// The R command.
void cmd_recv() {
  cprintf("\nWaiting...");
  recv(0);
  if (hfull || !getfile()) return;
  savefile(SAVE_ALL, h);
  if (closefile()) cprintf("Done!\r\n");
}
