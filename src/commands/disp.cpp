// The D command, and the drawing of a record that it shares with S: a monochrome bitmap, two
// pixels to a character cell, a page of rows at a time.
#include "commands/commands.h"
#include "console/console.h"
#include "data/data.h"
#include "output.h"

#include <string>

// Pixel pair (left pixel high) to its block character.
static const char blocks[4] = {' ', '\xDE', '\xDD', '\xDB'};

// A page of the drawing is as many rows as the work area holds, so that no row scrolls
// away unseen before the pause.
enum { PAGEROWS = 22 };
enum : int { ESC = 0x1B };

// The pause after a page: the keys are named in the status area, which gets its own texts
// back afterwards, so that nothing of the hint stays in the picture. True: end the drawing
// (Escape, or Ctrl-C).
static bool pagepause(uint8_t pcid) {
  uint8_t a = con.attr;
  updatestatusline(4, def_sl1, "\n |14Any key|15 shows the next rows of the picture, |14Esc|15 ends it.");
  textattr(a);
  int k = getchbrk();
  updatestatusline(4, def_sl1, statusline2(pcid));
  textattr(a);
  return k == ESC || k == KEY_BREAK;
}

int disp_scr(const recbuf &b, size_t off, uint8_t pcid) {
  bitmap m = bitmapof(b, off);
  size_t p = m.start;
  unsigned perrow = m.perrow, rows = m.rows;
  cprintf("\r\n");
  for (unsigned r = 0; r < rows; r++) {
    char line[16 * 4 + 1];
    int n = 0;
    for (unsigned i = 0; i < perrow; i++) {
      uint8_t v = b.byte(p++);
      for (int k = 0; k < 4; k++, v <<= 2) line[n++] = blocks[v >> 6];
    }
    line[n] = 0;
    cprintf("%s", line);
    if (r % PAGEROWS == PAGEROWS - 1 && pagepause(pcid)) return 1;
    cprintf("\r\n");
  }
  return 0;
}

// Every record of the buffer, until Escape at a pause.
void cmd_disp(cmdenv &e) {
  recbuf b = e.link.records();
  for (uint32_t off = 0; off < b.hl && off < HSIZE; off = b.next(off))
    if (disp_scr(b, off, e.link.ctype)) break;
}
