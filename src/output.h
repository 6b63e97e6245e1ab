// The markup renderer and the status area.
//   output(text)                   prints a markup text: "|dd" sets a colour (dd <= 15 text, else
//                                  background dd-16), 0x1D a sets the attribute, 0x1C x c n repeats c
//   updatestatusline(bg, l1, l2)   redraws rows 24-25 and makes the work area current again
#pragma once

void output(const char *text);
void updatestatusline(int bg, const char *line1, const char *line2);
