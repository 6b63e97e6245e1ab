// The port chooser and the help pages, both drawn in the work area at the cursor.
#include "shell/shell.h"

#include "commands/commands.h"
#include "output.h"
#include "console/console.h"
#include "console/keydecode.h"

// Turns a menu choice into a serial port's base address, and prints help in pages. The chooser
// keeps a number from 1 to 4, lights that entry, and uses the number less one as the index into
// this table. The help pages share one pause, whose prompt the next page overwrites.
static const uint16_t ports[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// Alt and these letters pick com1 to com4.
static const char hotkeys[4] = {'s', 'd', 'f', 'g'};
enum : int { ENTER = 0x0D, ESC = 0x1B };

static void drawitem(unsigned n, bool lit) {
  // Columns step by 13 to land on the names in the legend getport prints: com1 at 2, com3 at 28.
  // The row is the cursor's, so nothing may move it off the legend between calls.
  gotoxy((n - 1) * 13 + 2, wherey());
  textcolor(lit ? 15 : 14);
  textbackground(lit ? 3 : 1);
  cprintf("com%u", n);
}

uint16_t getport() {
  output("\r\n");
  output("|15 Marrowquill!  Please Choose A Serial Port.  \r\n");
  output("|14 com1         com2         com3         com4  ");
  unsigned n = 1;
  for (;;) {
    drawitem(n, true);
    int c = getch();
    // A special key arrives as 0 followed by its scan code, so a second read is needed.
    if (c == 0) {
      int k = getch();
      // Unlight the old entry before n changes; the loop's top lights the new one. Alt keys only
      // move the choice, and Enter still has to confirm it.
      drawitem(n, false);
      for (unsigned i = 0; i < 4; i++)
        if (k == altscan(hotkeys[i])) n = i + 1;
      if (k == SC_LEFT) n = n == 1 ? 4 : n - 1;
      if (k == SC_RIGHT) n = n == 4 ? 1 : n + 1;
      continue;
    }
    if (c == ESC) doexit(0);
    if (c == ENTER) break;
  }
  textcolor(15);
  textbackground(1);
  cprintf("\r\n\n");
  return ports[n - 1];
}

// Any key ends a pause, and so does Ctrl-C; the key is read and dropped.
static void helppause() {
  // The bare carriage return leaves the cursor on the prompt, so the next text must start with
  // enough blanks to cover its nine characters.
  cprintf("--pause--\r");
  getchbrk();
}

void syntax(const char *progname) {
  output("\r\n"
         "Authors: Wendel Quarrie <wendel.quarrie@marrowquill.invalid>\r\n"
         "         Odile Penhallow <odile.penhallow@marrowquill.invalid>\r\n"
         "\r\n");
  helppause();
  output("Help:           \r\n"
         " [Q]uit     Exit the program\r\n"
         " [S]creen   Request screen dump from TI8x, saved as file with no header\r\n"
         " [D]isplay  Show a graphical view of current buffer contents\r\n"
         " [V]iew.buf Get info of current buffer contents, save individual components\r\n"
         "            of a nnnnn.8xG - file\r\n"
         " [R]ecv     Receive from TI8x into the buffer and save to a file\r\n"
         " [X]mit     Send a file to TI8x, leave a copy in the buffer. Combination\r\n"
         "            X+V and X+D work even without a calculator connected\r\n"
         " [5]/[2]    Select calculator type\r\n"
         " [L]ist     List *.85* files in the current directory\r\n"
         " [C]hDir    Change directory\r\n"
         " [H]elp:    show this text\r\n"
         "\r\n");
  helppause();
  cprintf("            \r\n"
          "Command line: %s [-pn|-axxx]\r\n"
          "  -p[1,2,3,4] selects COM1, 2, 3, or 4.\r\n"
          "  -axxx selects serial port at address xxx (eg -a2F8)\r\n"
          "        BE CAREFUL no checking performed\r\n",
          progname);
}
