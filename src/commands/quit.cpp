// The Q command: the screen is cleared to white on black, and the program ends with status 1.
#include "commands/commands.h"
#include "console/console.h"

void quit() {
  window(1, 1, 80, 25);
  textcolor(15);
  textbackground(0);
  clrscr();
  cprintf(" Thank you for using Marrowquill. \r\n\r\n");
  textcolor(7);
  doexit(1);
}
