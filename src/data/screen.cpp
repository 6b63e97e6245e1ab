// Drawing a record as a monochrome bitmap, two pixels to a character cell, and the S and D
// commands that use it.
#include "console/console.h"
#include "data/data.h"
#include "output.h"
#include "tidef.h"

#include <string>

// Pixel pair (left pixel high) to its block character.
static const char blocks[4] = {' ', '\xDE', '\xDD', '\xDB'};

// A page of the drawing is as many rows as the work area holds, so that no row scrolls
// away unseen before the pause.
enum { PAGEROWS = 22 };

// The pause after a page: the keys are named in the status area, which gets its own texts
// back afterwards, so that nothing of the hint stays in the picture. True: end the drawing
// (Escape, or Ctrl-C).
static bool pagepause() {
  uint8_t a = con.attr;
  updatestatusline(4, def_sl1, "\n |14Any key|15 shows the next rows of the picture, |14Esc|15 ends it.");
  textattr(a);
  int k = getchbrk();
  updatestatusline(4, def_sl1, def_sl2);
  textattr(a);
  return k == 27 || k == KEY_BREAK;
}

bitmap bitmapof(size_t off) {
  bitmap m;
  const calcmodel *cm = modelofid(hbyte(off));
  m.perrow = (cm ? *cm : TI85).rowbytes; // a record of no known model is drawn as a TI-85's
  // Acknowledge, clear to send and end of transmission hold no data, whatever length field
  // a calculator gave them: nothing to draw.
  unsigned len = dataless(hbyte(off + 1)) ? 0 : reclen(off);
  // A bare 0x300- or 0x400-byte bitmap starts at the data; otherwise a size word comes first.
  m.start = off + (hbyte(off + 2) == 0 && (hbyte(off + 3) == 3 || hbyte(off + 3) == 4) ? 4 : 6);
  m.rows = len / m.perrow;
  return m;
}

int disp_scr(uint8_t *rec) {
  bitmap m = bitmapof(rec - h);
  size_t p = m.start;
  unsigned perrow = m.perrow, rows = m.rows;
  cprintf("\r\n");
  for (unsigned r = 0; r < rows; r++) {
    char line[16 * 4 + 1];
    int n = 0;
    for (unsigned b = 0; b < perrow; b++) {
      uint8_t v = hbyte(p++);
      for (int k = 0; k < 4; k++, v <<= 2) line[n++] = blocks[v >> 6];
    }
    line[n] = 0;
    cprintf("%s", line);
    if (r % PAGEROWS == PAGEROWS - 1 && pagepause()) return 1;
    cprintf("\r\n");
  }
  return 0;
}
// The S command: request the screen, draw it, offer to save it.
void cmd_screen() {
  {
    // The calculator may be busy with its user until it takes the request; then it answers.
    pacekeeper watched(FAR_ITSUSER);
    sendack(C_SCR);
  }
  recv(5);
  if (hfull || lastrecv.how != recvreport::DONE) return;
  // A calculator acknowledges the request before it sends its screen: draw the first record
  // that carries data, the same one that the screen dump saves.
  uint32_t off = 0;
  while (off < hl && hbyte(off + 1) != C_VAR && hbyte(off + 1) != C_DATA) off = recnext(off);
  std::string why;
  if (!isscreen(off, why)) {
    cprintf(" Not a screen: %s. Nothing drawn, nothing saved. \r\n", why.c_str());
    return;
  }
  uint8_t *rec = h + off;
  disp_scr(rec);
  recvwarnings();
  if (!getfile()) return;
  if (pngname(reinterpret_cast<const char *>(fname + 2))) {
    if (!savepng(rec, opt.pngscale)) {
      dropfile();
      return;
    }
  } else {
    savefile(SAVE_SCREEN, h);
  }
  if (closefile()) cprintf("Done!\r\n");
}

unsigned screenbytes(uint8_t id) {
  const calcmodel *m = modelofid(id);
  return m ? m->screenbytes() : 0;
}

bool isscreen(size_t off, std::string &why) {
  uint8_t id = hbyte(off), cmd = hbyte(off + 1);
  unsigned want = screenbytes(id);
  if (off >= hl || (cmd != C_DATA && cmd != C_VAR)) {
    why = "the calculator sent no data";
    return false;
  }
  if (cmd != C_DATA) {
    why = "the calculator sent a variable";
    return false;
  }
  if (!want) {
    char b[48];
    snprintf(b, sizeof b, "machine id %02x is of no known model", id);
    why = b;
    return false;
  }
  if (reclen(off) != want) {
    char b[96];
    snprintf(b, sizeof b, "%u bytes came, where a %s screen is %u", reclen(off), modelofid(id)->title, want);
    why = b;
    return false;
  }
  return true;
}

// The D command: every record of the buffer, until Escape at a pause.
void cmd_disp() {
  for (uint32_t off = 0; off < hl && off < HSIZE; off = recnext(off))
    if (disp_scr(h + off)) break;
}
