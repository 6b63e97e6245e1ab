// Sending a group file: the file's chunks become a chain of packet records in h, which is
// then transmitted record by record, each variable header answered by clear to send.
#include "cable/line.h"
#include "console/console.h"
#include "tidef.h"

static const char *sentname() { return reinterpret_cast<const char *>(fname + 2); }

static bool readall(void *p, size_t n) { return fread(p, 1, n, file) == n; }

enum { HEADSIZE = 53 };

static void transmit(int count, bool backup);

static void failed(sendresult::outcome how, uint32_t at = 0, uint8_t reply = 0) {
  lastsend.how = how;
  lastsend.at = at;
  lastsend.reply = reply;
}

void sendfile() {
  lastsend = sendresult{};
  lastsend.how = sendresult::BADFILE; // until the chain is built
  // The head only serves as scratch space; the model code at offset 9 decides the model.
  if (!readall(h, HEADSIZE)) {
    cprintf(" File %s ends inside its head: not a group file. \r\n", sentname());
    return;
  }
  ctype = h[9] == 0x0C ? 5 : 2;
  uint8_t lw[2];
  if (!readall(lw, 2)) {
    cprintf(" File %s ends before its data length. \r\n", sentname());
    return;
  }
  uint16_t remain = lw[0] | lw[1] << 8;
  hl = remain;

  uint32_t off = 0;
  int owed = 0, count = 0;
  bool backup = false;
  for (;;) {
    // Where a variable begins, 12 bytes or less cannot hold a whole one (a header chunk and
    // its data chunk): what is left is not read. A data chunk still owed to the variable
    // before is always read, as long as its length word can be.
    if (owed == 0 ? remain <= 12 : remain < 2) break;
    // A record needs its head and data, and the end record its four head bytes after it.
    if (off + 4 + 4 > HSIZE) {
      cprintf(" File %s does not fit the transfer buffer. \r\n", sentname());
      return failed(sendresult::TOOBIG);
    }
    h[off] = ctype;
    if (!readall(h + off + 2, 2)) {
      cprintf(" File %s ends inside a chunk's length. \r\n", sentname());
      return;
    }
    uint32_t len = reclen(off);
    if (len + 2 > remain) {
      cprintf("err:fsize %d", static_cast<int16_t>(remain));
      return;
    }
    if (off + 4 + len + 4 > HSIZE) {
      cprintf(" File %s does not fit the transfer buffer. \r\n", sentname());
      return failed(sendresult::TOOBIG);
    }
    remain -= len + 2;
    if (!readall(h + off + 4, len)) {
      cprintf("err:nodata");
      return;
    }
    if (owed == 0) {
      h[off + 1] = C_VAR;
      if (h[off + 6] == backuptype(ctype)) {
        owed = 3;
        backup = true;
      } else {
        owed = 1;
      }
    } else {
      h[off + 1] = C_DATA;
      owed--;
    }
    count++;
    off += 4 + len;
  }
  if (owed) {
    // Sending the header alone would leave the calculator waiting for data that never comes.
    cprintf(" File %s ends before the data of its last variable: nothing sent. \r\n", sentname());
    return;
  }
  h[off] = ctype;
  h[off + 1] = C_EOT;
  hl = off;
  lastsend.how = sendresult::SENT;
  lastsend.backup = backup;

  try {
    transmit(count, backup);
  } catch (fargaveup &g) {
    // The calculator took part of a packet, or owes an answer it gives at once, and has gone still.
    setmcr(3);
    cprintf("\r\n The calculator stopped answering in the middle of the transfer (for %ld s): it gave it up. \r\n",
            (g.ms + 500) / 1000);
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
      cprintf("Error: sendblk");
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
        cprintf(" Error: Calculator not ready (%2x)", a);
        cprintf(a == C_SKIP ? " [Out of Memory - Maybe] \r\n" : "\r\n");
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
  cprintf(" OK\r\n Data transfered successfully.\r\n");
}
