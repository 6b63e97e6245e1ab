// The markup renderer and the status area.
//   output(text)                   prints a markup text: "|dd" sets a colour (dd <= 15 text, else
//                                  background dd-16), 0x1D a sets the attribute, 0x1C x c n repeats c
//   updatestatusline(bg, l1, l2)   redraws rows 24-25 and makes the work area current again
//   statusprogress(rec, done)      shows a packet's bytes done of its length at the right end
//                                  of row 24 (the full-screen observer's progress); its end
//                                  clears them
//   def_sl1, def_sl2               the status area's own texts, as markup (def_sl2 as the
//                                  program starts, on the TI-85)
//   statusline2(pcid)              the second of them for the model in use (its PC id, 5 or
//                                  2): the digit of that model is yellow, the other white
#pragma once
#include <cstdint>

extern const char *const def_sl1, *const def_sl2;

const char *statusline2(uint8_t pcid);

void output(const char *text);
void updatestatusline(int bg, const char *line1, const char *line2);
void statusprogress(const uint8_t *rec, unsigned done);
