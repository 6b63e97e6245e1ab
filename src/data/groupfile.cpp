// The group file writer: a head naming the model, the chunks of the variable headers and
// data packets held in the transfer buffer, and their checksum.
#include <cstring>

#include "data/data.h"
#include "console/console.h"

enum { HEADSIZE = 53 };

// The models a group file can name: signature and model code.
struct filemodel {
  uint8_t model;
  char sig[9];
  uint8_t code;
};
static const filemodel filemodels[] = {{2, "**TI82**", 0x0A}, {5, "**TI85**", 0x0C}};

static const char comment[] = "Comment 42 chars                         .";
static const char screencomment[] = "Screen dump                              .";
static_assert(sizeof comment == 43 && sizeof screencomment == 43);

static void putword(uint16_t w) {
  uint8_t b[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
  filewrite(b, 2);
}

void savefile(int mode, uint8_t *rec) {
  uint16_t sum = 0, written = 0;
  bool backup = false;

  const filemodel *fm = nullptr;
  for (const filemodel &m : filemodels)
    if (m.model == ctype) fm = &m;
  if (!fm) {
    // ctype only ever holds a known model; a file must never name another.
    cprintf(" No group file for model %d. \r\n", ctype);
    return;
  }
  uint8_t head[11];
  memcpy(head, fm->sig, 8);
  head[8] = 0x1A;
  head[9] = fm->code;
  head[10] = 0;
  filewrite(head, sizeof head);
  filewrite(mode == SAVE_SCREEN ? screencomment : comment, 42);

  size_t off = static_cast<size_t>(rec - h);
  if (mode == SAVE_SCREEN) putword(ctype == 5 ? 0x402 : 0x302);
  else putword(reclen(off)); // a placeholder, patched below

  // Only bytes below the fill level (and inside h) are ever read: a record that does not
  // lie wholly below it, such as the partial record a break leaves, ends the walk.
  size_t limit = hl < HSIZE ? hl : size_t{HSIZE};
  for (;;) {
    if (off >= limit) {
      // A backup has no end of transmission; anything else lacks its end.
      if (!backup) cprintf(" Transfer incomplete: the buffer ends at %04X. \r\n", static_cast<unsigned>(off));
      break;
    }
    uint8_t id = h[off];
    if ((id & 0x7F) != ctype) {
      if (!backup) cprintf("Dataerror %2x at %04X", id, static_cast<unsigned>(off));
      break;
    }
    if (off + 4 > limit) {
      cprintf(" Transfer incomplete: partial record at %04X. \r\n", static_cast<unsigned>(off));
      break;
    }
    uint8_t cmd = h[off + 1];
    if (cmd == C_EOT) break;
    if (cmd == C_VAR || cmd == C_DATA) {
      size_t len = reclen(off);
      if (off + 4 + len > limit) {
        cprintf(" Transfer incomplete: partial record at %04X. \r\n", static_cast<unsigned>(off));
        break;
      }
      if (cmd == C_VAR && off + 6 < limit && h[off + 6] == backuptype(ctype)) {
        backup = true;
        mode = SAVE_ALL;
      }
      written = static_cast<uint16_t>(written + filewrite(h + off + 2, len + 2));
      if (mode == SAVE_SCREEN) return; // the preset length stands, and no checksum follows
      for (size_t i = 0; i < len + 2; i++) sum = static_cast<uint16_t>(sum + h[off + 2 + i]);
      if (cmd == C_DATA && mode == SAVE_VAR) break;
    }
    off = recnext(static_cast<uint32_t>(off));
  }
  putword(sum);
  if (fileseek(HEADSIZE)) putword(written);
}
