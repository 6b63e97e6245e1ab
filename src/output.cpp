// The markup renderer and the status area of the screen: title bar on row 1, work area on
// rows 2-23, status area on rows 24-25.
#include "output.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "link/link.h"

const char *const def_sl1 = "\n|12[|14L|12]|15ist files |12[|14C|12]|15hange Directory  |12[|14B|12]|15atch Receive\r";
// The second line once for each model: the digit of the model in use is lit (yellow, as the
// other command letters), the other one white.
static const char *const sl2_85 =
    "\n|12[|14Q|12]|15uit, |12[|14S|12]|15creen, |12[|14D|12]|15isp.buf, |12[|14V|12]|15iew.buf, "
    "|12[|14R|12]|15ecv, |12[|14X|12]|15mit, TI-8|12[|145|12/|152|12]|15, |12[|14H|12]|15elp";
static const char *const sl2_82 =
    "\n|12[|14Q|12]|15uit, |12[|14S|12]|15creen, |12[|14D|12]|15isp.buf, |12[|14V|12]|15iew.buf, "
    "|12[|14R|12]|15ecv, |12[|14X|12]|15mit, TI-8|12[|155|12/|142|12]|15, |12[|14H|12]|15elp";
const char *const def_sl2 = sl2_85;

const char *statusline2(uint8_t pcid) { return pcid == TI82.pcid ? sl2_82 : sl2_85; }

static bool colourdigit(unsigned char c) { return c >= 0x30 && c <= 0x3A; }

void output(const char *text) {
  auto *t = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
  while (t[i]) {
    if (t[i] == 0x1C) { // repeat: x c n
      if (!t[i + 1] || !t[i + 2] || !t[i + 3]) {
        // cut short by the terminator: a repeat with no count prints nothing
        break;
      }
      for (int n = t[i + 3]; n > 0; n--) cprintf("%c", t[i + 2]);
      i += 4;
    } else if (t[i] == 0x1D) { // attribute: a
      if (!t[i + 1]) break;
      textattr(t[i + 1]);
      i += 2;
    } else if (t[i] == '|' && colourdigit(t[i + 1]) && colourdigit(t[i + 2])) {
      int v = 10 * (t[i + 1] - 0x30) + (t[i + 2] - 0x30);
      if (v <= 15) textcolor(v);
      else textbackground(v - 16);
      i += 3;
    } else {
      cprintf("%c", t[i]);
      i++;
    }
  }
}

void updatestatusline(int bg, const char *line1, const char *line2) {
  int x = wherex(), y = wherey();
  window(1, 24, 80, 25);
  textbackground(bg);
  clrscr();
  gotoxy(1, 1);
  output(line1);
  gotoxy(1, 2);
  output(line2);
  window(1, 2, 80, 23);
  gotoxy(x, y);
}

// The progress field: the columns of row 24 after the legend, up to the one before the last
// (a character in the last column would move the cursor on to row 25).
enum { PROGCOL = 56, PROGW = SCRW - PROGCOL };

void statusprogress(const uint8_t *rec, unsigned done) {
  char text[PROGW + 1];
  if (done == PKT_DONE || done == PKT_CUT) {
    snprintf(text, sizeof text, "%*s", PROGW, "");
  } else {
    unsigned len = rec[2] | rec[3] << 8;
    snprintf(text, sizeof text, "%*s", PROGW, "");
    char n[PROGW + 1];
    int w = snprintf(n, sizeof n, "%u of %u bytes", done, len);
    if (w > 0 && w <= PROGW) memcpy(text + PROGW - w, n, static_cast<size_t>(w));
  }
  // Straight into the row's cells, in the status area's colours: the work area's window,
  // cursor and colours stay as they are.
  uint8_t a = static_cast<uint8_t>((at(SCRW, 24).attr & 0x70) | 0x0F);
  bool changed = false;
  for (int i = 0; i < PROGW; i++) {
    cell c{static_cast<uint8_t>(text[i]), a};
    cell &to = con.cells[23][PROGCOL - 1 + i];
    if (to.ch == ' ' && c.ch == ' ') continue; // a blank stays in the colours it has
    if (to == c) continue;
    to = c;
    changed = true;
  }
  if (changed) currentscreen()->touched();
}
