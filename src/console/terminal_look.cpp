// How the terminal backend shows a cell: terminfo strings sent with their padding, the PC's
// colours on a terminal of 16, 8 or no colours (none either when NO_COLOR asks for none),
// and code page 437 glyphs in UTF-8 or, on a terminal that cannot show it, as ASCII
// look-alikes.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

#include "console/termbackend.h"

#include <termcap.h> // tputs

namespace termback {

namespace {

// PC colour number (0-7) to curses colour number.
const short pccolour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                           COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

std::string *padto;
int padput(int c) {
  padto->push_back(static_cast<char>(c));
  return c;
}

// A glyph for terminals that cannot show UTF-8: line drawing and blocks by ASCII look-alikes.
char asciiglyph(uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c == 0xB3 || c == 0xBA) return '|';
  if (c == 0xC4 || c == 0xCD) return '-';
  if (c >= 0xB4 && c <= 0xDA) return '+';
  if ((c >= 0xB0 && c <= 0xB2) || (c >= 0xDB && c <= 0xDF)) return '#';
  if (c == 0 || c == 0xFF) return ' ';
  return '?';
}

bool localeisutf8() {
  const char *cs = nl_langinfo(CODESET);
  return cs && (!strcasecmp(cs, "UTF-8") || !strcasecmp(cs, "utf8"));
}

} // namespace

const char *capstr(const char *name) {
  char *s = tigetstr(name);
  return s == reinterpret_cast<char *>(-1) ? nullptr : s;
}

std::string padded(const char *s) {
  std::string out;
  if (!s) return out;
  padto = &out;
  tputs(s, 1, padput);
  padto = nullptr;
  return out;
}

std::string cap(const char *name) { return padded(capstr(name)); }

look lookof(palette p, uint8_t a) {
  look l;
  int fg = a & 15, bg = (a >> 4) & 7;
  if (a & 0x80) l.attrs |= A_BLINK;
  switch (p) {
  case palette::sixteen:
    l.pair = static_cast<short>(1 + bg * 16 + fg);
    l.fg = static_cast<short>(pccolour[fg & 7] + (fg & 8)), l.bg = pccolour[bg];
    l.blank = fg == bg;
    break;
  case palette::eight: {
    int f = fg & 7;
    bool bright = fg & 8;
    if (f == 0 && bg == 0) {
      // Pair 0 is the terminal's own: black text on black shows as grey on black.
      l.pair = 7;
      l.fg = COLOR_WHITE, l.bg = COLOR_BLACK;
      l.blank = !bright;
      break;
    }
    if (bright) l.attrs |= A_BOLD;
    l.pair = static_cast<short>(bg * 8 + f);
    l.fg = pccolour[f], l.bg = pccolour[bg];
    l.blank = f == bg && !bright;
    break;
  }
  case palette::none:
    // Backgrounds other than black and blue (the bars, the highlighted chooser item, the
    // talk panes) in reverse video; coloured text (prompts, command letters) in bold.
    if (bg != 0 && bg != 1) l.attrs |= A_REVERSE;
    if (fg != 7 && fg != 15 && fg != bg) l.attrs |= A_BOLD;
    l.blank = fg == bg;
    break;
  }
  return l;
}

// The glyph of every byte, in UTF-8 where the locale allows it.
void termbackend::chooseglyphs() {
  setlocale(LC_CTYPE, "");
  utf8 = localeisutf8();
  if (!utf8) {
    // Without a locale (plain C or POSIX) assume today's UTF-8 terminal; a locale that names
    // another character set gets the ASCII look-alikes instead.
    const char *cs = nl_langinfo(CODESET);
    if (cs && !strcmp(cs, "ANSI_X3.4-1968") && setlocale(LC_CTYPE, "C.UTF-8")) utf8 = localeisutf8();
  }
  for (int b = 0; b < 256; b++) {
    auto c = static_cast<uint8_t>(b);
    if (utf8) {
      glyphtext[b] = cp437_utf8(c);
      glyph[b] = static_cast<wchar_t>(cp437_point(c));
    } else {
      glyph[b] = asciiglyph(c);
      glyphtext[b] = std::string(1, asciiglyph(c));
    }
  }
}

void termbackend::setupcolours() {
  pal = palette::none;
  // NO_COLOR set and not empty: the user wants no colours, whatever the terminal has.
  const char *nocolour = getenv("NO_COLOR");
  if (nocolour && *nocolour) return;
  if (!has_colors() || start_color() != OK) return;
  // Pair 0 is the terminal's own colours, which a scroll leaves in the new row: such rows
  // then count as blank and need no clearing of their own.
  use_default_colors();
  if (COLORS >= 16 && COLOR_PAIRS > 128) {
    pal = palette::sixteen;
    for (int bg = 0; bg < 8; bg++)
      for (int fg = 0; fg < 16; fg++)
        init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(pccolour[fg & 7] + (fg & 8)),
                  pccolour[bg]);
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    pal = palette::eight;
    for (int bg = 0; bg < 8; bg++)
      for (int fg = 0; fg < 8; fg++)
        if (bg || fg) init_pair(static_cast<short>(bg * 8 + fg), pccolour[fg], pccolour[bg]);
  }
}

// The terminfo strings that show attribute a, for text written after curses has ended.
std::string termbackend::sgr(uint8_t a) const {
  look l = lookof(pal, a);
  std::string s = cap("sgr0");
  if (l.attrs & A_BOLD) s += cap("bold");
  if (l.attrs & A_REVERSE) s += cap("rev");
  if (l.attrs & A_BLINK) s += cap("blink");
  if (pal != palette::none) {
    if (const char *af = capstr("setaf")) s += padded(tiparm(af, l.fg));
    if (const char *ab = capstr("setab")) s += padded(tiparm(ab, l.bg));
  }
  return s;
}

} // namespace termback
