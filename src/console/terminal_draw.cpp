// The terminal backend's drawing: the rows of the model that changed since the last draw,
// at most every FRAME_MS while output goes on, full-width scrolls as terminal scrolls, the
// size a small terminal lacks on its last row, and the screen left behind at the end.
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

#include "clock.h"
#include "console/termbackend.h"

namespace termback {

// 80x24 (the usual size of a terminal) shows the work area and the status area and leaves
// out the title bar; while the whole screen is one window (as after Q) it leaves out the
// bottom row instead.
int termbackend::firstrow() const {
  return COLS >= SCRW && LINES == SCRH - 1 && !(con.wt == 1 && con.wb == SCRH) ? 1 : 0;
}

int termbackend::modelrows() const {
  if (COLS >= SCRW && LINES >= SCRH - 1) return std::min<int>(SCRH, LINES);
  return std::min<int>(SCRH, LINES) - 1; // the last row tells the size needed
}

void termbackend::putcell(int y, int x, const cell &c) {
  look l = lookof(pal, c.attr);
  wchar_t w[2] = {l.blank ? L' ' : glyph[c.ch], 0};
  cchar_t cc;
  setcchar(&cc, w, l.attrs, l.pair, nullptr);
  mvwadd_wch(stdscr, y, x, &cc); // ERR in the bottom-right corner, but the cell is set
}

void termbackend::resize() {
  resized = 0;
  winsize ws;
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
  werase(stdscr);
  clearok(curscr, TRUE);
  for (auto &s : stale) s = true;
  notedrawn = false;
  buildrestore();
}

void termbackend::draw() {
  if (resized) resize();
  const int rows = modelrows(), cols = modelcols(), first = firstrow();
  if (first != drawnfirst) { // every row moves
    for (auto &st : stale) st = true;
    drawnfirst = first;
  }
  for (int t = 0; t < rows; t++) {
    int y = t + first;
    if (!stale[y] && memcmp(shown[y], con.cells[y], sizeof shown[y]) == 0) continue;
    for (int x = 0; x < cols; x++)
      if (stale[y] || shown[y][x] != con.cells[y][x]) putcell(t, x, con.cells[y][x]);
    memcpy(shown[y], con.cells[y], sizeof shown[y]);
    stale[y] = false;
  }
  if (rows < std::min<int>(SCRH, LINES) && !notedrawn && rows >= 0) {
    char note[96];
    snprintf(note, sizeof note, " Marrowquill needs a terminal of 80x24; this one is %dx%d. ", COLS, LINES);
    wattrset(stdscr, A_REVERSE);
    mvwaddnstr(stdscr, rows, 0, note, COLS);
    wclrtoeol(stdscr);
    wattrset(stdscr, A_NORMAL);
    notedrawn = true;
    stale[rows] = true; // that row shows the model again after a resize
  }
  int cy = con.wt + con.cy - 2 - first, cx = con.wl + con.cx - 2;
  int vis = cy >= 0 && cy < rows && cx >= 0 && cx < cols;
  if (vis) wmove(stdscr, cy, cx);
  if (vis != cursorvis) {
    curs_set(vis);
    cursorvis = vis;
  }
  if (bellpending) {
    beep();
    bellpending = false;
  }
  wrefresh(stdscr);
  dirty = false;
  lastdraw = coarsems();
}

// The model moved the rows of a window up by one: when the window spans the whole width,
// the terminal scrolls the same rows instead of drawing them again.
void termbackend::scrolled(int l, int t, int r, int b) {
  const int first = firstrow();
  if (l != 1 || r != SCRW || COLS < SCRW || t >= b || first != drawnfirst) return;
  if (t - 1 < first || b - first > modelrows()) return;
  wsetscrreg(stdscr, t - 1 - first, b - 1 - first);
  scrollok(stdscr, TRUE);
  wscrl(stdscr, 1);
  scrollok(stdscr, FALSE);
  wsetscrreg(stdscr, 0, LINES - 1);
  memmove(shown[t - 1], shown[t], (b - t) * sizeof shown[0]);
  memmove(&stale[t - 1], &stale[t], (b - t) * sizeof stale[0]);
  stale[b - 1] = true;
}

void termbackend::touched() {
  dirty = true;
  if (coarsems() - lastdraw >= FRAME_MS) draw();
  checkstop();
}

void termbackend::flush() {
  checkstop();
  draw();
}

// The model's rows down to the cursor as plain coloured text, for the normal screen after
// the program's own screen is gone: what the program said last stays readable there.
std::string termbackend::finalscreen() const {
  int cy = con.wt + con.cy - 1, cx = con.wl + con.cx - 1; // 1-based screen position
  int last = cx > 1 ? cy : cy - 1;
  const int cols = modelcols();
  std::string s, reset = cap("sgr0");
  for (int y = 0; y < last && y < SCRH; y++) {
    int end = cols;
    while (end > 0) { // blank black cells at the end of a row are left to the terminal
      const cell &c = con.cells[y][end - 1];
      if ((c.ch != ' ' && c.ch != 0 && c.ch != 0xFF && !lookof(pal, c.attr).blank) || (c.attr & 0xF0)) break;
      end--;
    }
    int cur = -1;
    for (int x = 0; x < end; x++) {
      const cell &c = con.cells[y][x];
      if (c.attr != cur) s += sgr(c.attr), cur = c.attr;
      s += lookof(pal, c.attr).blank ? std::string(" ") : glyphtext[c.ch];
    }
    s += reset + "\r\n";
  }
  return s;
}

// What the terminal shows once the program is gone: on the alternate screen the program
// leaves, the last screen again as text; on the normal screen the screen itself, with the
// cursor below what was said last.
std::string termbackend::lastscreen() {
  if (altscreen) return finalscreen();
  const char *cup = capstr("cup");
  if (!cup) return {};
  draw(); // the program's screen is the one that stays: bring it up to date
  int cy = con.wt + con.cy - 1, cx = con.wl + con.cx - 1;
  int row = std::min((cx > 1 ? cy : cy - 1) - drawnfirst, LINES - 1);
  std::string after = padded(tiparm(cup, std::max(row, 0), 0));
  if (cx > 1) after += "\r\n";
  return after;
}

} // namespace termback
