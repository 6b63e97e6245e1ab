// The console model: character output, windows, attributes, scrolling and line input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <clocale>

#include "commands/commands.h"
#include "console/console.h"
#include "console/headless.h"
#include "records.h"
#include "testutil.h"
#include "tools/tools.h"

namespace {

std::string text(int y, int x0, int x1) { return rowtext(y, x0, x1); }

TEST(Console, ControlCharacters) {
  headless hl("");
  window(10, 5, 20, 8);
  cprintf("ab\bc");
  EXPECT_EQ(text(5, 10, 12), "ac ");
  cprintf("\rX");
  EXPECT_EQ(text(5, 10, 12), "Xc ");
  cprintf("\nY");
  EXPECT_EQ(at(11, 6).ch, 'Y'); // LF keeps the column
  gotoxy(1, 1);
  cprintf("\b\bZ");             // BS stops at the left edge
  EXPECT_EQ(at(10, 5).ch, 'Z');
  cprintf("\a");
  EXPECT_EQ(hl.screen.bells, 1);
  putch(0);                     // NUL is a glyph
  EXPECT_EQ(at(11, 5).ch, 0);
  EXPECT_EQ(wherex(), 3);
}

TEST(Console, WrapAndScrollInsideWindow) {
  headless hl("");
  for (int y = 1; y <= 25; y++)
    for (int x = 1; x <= 80; x++) con.cells[y - 1][x - 1] = {'.', 0x07};
  window(3, 2, 6, 3); // 4 wide, 2 high
  textattr(0x1F);
  cprintf("abcdefghij");
  EXPECT_EQ(text(2, 3, 6), "efgh");
  EXPECT_EQ(text(3, 3, 6), "ij  ");
  EXPECT_EQ(at(5, 3).attr, 0x1F); // new row blank in the current attribute
  EXPECT_EQ(text(2, 1, 2), "..");  // outside the window untouched
  EXPECT_EQ(text(4, 1, 8), "........");
  EXPECT_EQ(wherex(), 3);
  EXPECT_EQ(wherey(), 2);
  cprintf("kl");                   // filling the last column of the bottom row scrolls at once
  EXPECT_EQ(text(2, 3, 6), "ijkl");
  EXPECT_EQ(wherey(), 2);
  EXPECT_EQ(wherex(), 1);
}

TEST(Console, AttributesAndWindows) {
  headless hl("");
  textattr(0x9E);
  textcolor(0x83);
  EXPECT_EQ(con.attr, 0x93);
  textbackground(0x0E);
  EXPECT_EQ(con.attr, 0xE3);
  window(5, 5, 4, 6); // upside down: ignored
  EXPECT_EQ(con.wl, 1);
  window(1, 1, 81, 2); // off the screen: ignored
  EXPECT_EQ(con.wr, 80);
  window(2, 2, 10, 4);
  gotoxy(3, 2);
  gotoxy(10, 1); // outside: ignored
  EXPECT_EQ(wherex(), 3);
  EXPECT_EQ(wherey(), 2);
  clrscr();
  EXPECT_EQ(at(2, 2).attr, 0xE3);
  EXPECT_EQ(at(11, 2).attr, 0x07);
  EXPECT_EQ(wherex(), 1);
}

TEST(Console, CprintfFormatsLongAndZeroBytes) {
  headless hl("");
  std::string big(300, 'x');
  cprintf("%s%c!", big.c_str(), 0);
  EXPECT_EQ(at(61, 4).ch, 0);   // byte 301 sits at column 61 of row 4
  EXPECT_EQ(at(62, 4).ch, '!');
}

struct cgetscase {
  const char *name;
  std::string keys;
  std::string want;
};

TEST(Console, Cgets) {
  const cgetscase cases[] = {
      {"plain", "abc\r", "abc"},
      {"empty", "\r", ""},
      {"backspace", "abc\bd\r", "abd"},
      {"left arrow", std::string("ab\0\x4B" "c\r", 6), "ac"},
      {"backspace on nothing", "\b\bx\r", "x"},
      {"other extended ignored", std::string("a\0\x48" "b\r", 5), "ab"},
      {"127 kept", std::string(127, 'n') + "\r", std::string(127, 'n')},
      {"128th dropped", std::string(130, 'm') + "\r", std::string(127, 'm')},
      {"Escape gives up", "abc\x1b" "d\r", ""},
      {"Ctrl-C gives up", "abc\x03\r", ""},
      {"Ctrl-C after an extended prefix", std::string("ab\0\x03\r", 5), ""},
      {"control keys are dropped", "a\tb\x01\x1a\x7f" "c\x1c\x1f\r", "abc"},
      {"letters above 0x7F are kept", "caf\x82\r", "caf\x82"},
  };
  for (auto &c : cases) {
    headless hl(c.keys);
    unsigned char buf[130] = {128};
    char *s = cgets(buf);
    EXPECT_EQ(std::string(s), c.want) << c.name;
    EXPECT_EQ(buf[1], c.want.size()) << c.name;
    EXPECT_EQ(s, reinterpret_cast<char *>(buf + 2)) << c.name;
  }
}

// Characters typed at a terminal: the line holds one glyph byte per character (the stand-in
// where there is no glyph), the screen shows those glyphs one cell each, and the typed text
// keeps every character in UTF-8. Backspace and Left take a whole character away.
TEST(Console, CgetsKeepsTypedCharacters) {
  struct typedcase {
    const char *what, *locale;
    std::string keys;       // as the terminal sends them
    std::string line, text; // the line's bytes, the typed text
    std::string shown;      // the row, up to the cursor (a given-up line stays as typed)
  };
  const std::string ri = "\u65e5", euro = "\u20ac";
  std::string many, manyline;
  for (int i = 0; i < 130; i++) many += ri;
  for (int i = 0; i < 127; i++) manyline += "\xfe";
  std::string kept;
  for (int i = 0; i < 127; i++) kept += ri;
  const typedcase cases[] = {
      {"no glyph", "C.UTF-8", ri + euro + ".85g\r", "\xfe\xfe.85g", ri + euro + ".85g", "\xfe\xfe.85g"},
      {"glyphs", "C.UTF-8", "\u00e9 \u00fc \u00f1.85g\r", "\x82 \x81 \xa4.85g", "\u00e9 \u00fc \u00f1.85g",
       "\x82 \x81 \xa4.85g"},
      {"the stand-in's own glyph", "C.UTF-8", "\u25a0" + ri + "\r", "\xfe\xfe", "\u25a0" + ri, "\xfe\xfe"},
      {"Backspace takes a whole character", "C.UTF-8", "a" + ri + "\x7f" "b" + euro + "\x7f\r", "ab", "ab", "ab"},
      {"Left takes a whole character", "C.UTF-8", ri + euro + "\x1b[D" "x\r", "\xfex", ri + "x", "\xfex"},
      {"127 characters kept, the rest dropped", "C.UTF-8", many + "\r", manyline, kept, manyline.substr(0, 47)},
      {"Esc gives it all up", "C.UTF-8", ri + "\x1b\r", "", "", "\xfe"},
      {"Ctrl-C gives it all up", "C.UTF-8", ri + "\x03", "", "", "\xfe"},
      {"not a UTF-8 locale: the bytes", "C", "caf\u00e9" + ri + "\r", "caf\x82\xfe", "caf\x82\xfe", "caf\x82\xfe"},
  };
  std::string was = setlocale(LC_CTYPE, nullptr);
  for (auto &c : cases) {
    ASSERT_NE(setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
    headless hl(terminalkeys(c.keys));
    unsigned char buf[130] = {128};
    std::string typed = "stale";
    char *s = cgets(buf, &typed);
    EXPECT_EQ(std::string(s), c.line) << c.what;
    EXPECT_EQ(buf[1], c.line.size()) << c.what;
    EXPECT_EQ(typed, c.text) << c.what;
    // One cell a character: the cursor stands just after them, erased ones left blanks.
    const int n = static_cast<int>(c.shown.size());
    EXPECT_EQ(text(wherey(), 1, n + 1), c.shown + " ") << c.what;
    EXPECT_EQ(wherex(), n + 1) << c.what;
  }
  setlocale(LC_CTYPE, was.c_str());
}

// The name typed at the save prompt is the name on disk, every character kept, while the
// prompt and its messages show glyphs; the listing reads such a name back as it always has.
TEST(Console, TypedNameIsTheNameOnDisk) {
  struct savecase {
    const char *what;
    std::string keys;       // as the terminal sends them
    const char *old, *name; // a file there before ("" none) with OLD in it; the name saved
    std::string shown;      // a part of what the screen shows
    std::vector<std::string> after; // the folder afterwards
  };
  const std::string ri = "\u65e5", euro = "\u20ac", squares = "\u25a0\u25a0.85g";
  const savecase cases[] = {
      {"no glyphs", ri + euro + ".85g\r", "", "\u65e5\u20ac.85g", "(empty quits): \xfe\xfe.85g\n",
       {"\u65e5\u20ac.85g"}},
      {"glyphs", "\u00e9 \u00fc \u00f1.85g\r", "", "\u00e9 \u00fc \u00f1.85g",
       "(empty quits): \x82 \x81 \xa4.85g\n", {"\u00e9 \u00fc \u00f1.85g"}},
      {"overwrite asked of the file by its full name", ri + euro + ".85g\ry", "\u65e5\u20ac.85g",
       "\u65e5\u20ac.85g", "File \xfe\xfe.85g exists, overwrite (Y/N)? Yes.", {"\u65e5\u20ac.85g"}},
      {"a name that shows alike is another file", ri + euro + ".85g\r", squares.c_str(), "\u65e5\u20ac.85g",
       "(empty quits): \xfe\xfe.85g\n", {"\u65e5\u20ac.85g", squares}},
      {"Backspace takes the characters away", ri + euro + "\x7f\x7f" "ab.85g\r", "", "ab.85g",
       "(empty quits): ab.85g\n", {"ab.85g"}},
  };
  std::string was = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (auto &c : cases) {
    recs::scratchdir dir;
    if (*c.old) recs::writeall(c.old, {'O', 'L', 'D'});
    headless hd(terminalkeys(c.keys));
    std::unique_ptr<target> t = getfile();
    ASSERT_NE(t, nullptr) << c.what;
    t->write("NEW", 3);
    EXPECT_TRUE(t->close()) << c.what;
    EXPECT_TRUE(hd.keys.done()) << c.what;
    EXPECT_EQ(recs::readall(c.name), (recs::bytes{'N', 'E', 'W'})) << c.what;
    if (*c.old && strcmp(c.old, c.name)) {
      EXPECT_EQ(recs::readall(c.old), (recs::bytes{'O', 'L', 'D'})) << c.what;
    }
    auto names = dir.names();
    std::sort(names.begin(), names.end());
    auto want = c.after;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << c.what;
    EXPECT_NE(screen().find(c.shown), std::string::npos) << c.what << ":\n" << screen();
  }
  // The listing: a character with no glyph reads back as "?", one with a glyph as its glyph.
  recs::scratchdir dir;
  recs::writeall("\u65e5\u20ac.85g", {1});
  recs::writeall("\u00e9.85g", {1});
  headless hd;
  listfiles("*.8??");
  EXPECT_NE(screen().find(" ??.85g"), std::string::npos) << screen();
  EXPECT_NE(screen().find(" \x82.85g"), std::string::npos) << screen();
  setlocale(LC_CTYPE, was.c_str());
}

TEST(Console, CgetsEchoesAndErases) {
  headless hl("ab\b\r");
  unsigned char buf[130] = {128};
  cgets(buf);
  EXPECT_EQ(text(1, 1, 3), "a  ");
  EXPECT_EQ(wherex(), 2); // Enter is not echoed
}

TEST(Console, CtrlCIsABreakNotAKey) {
  headless hl("\x03q");
  EXPECT_EQ(getch(), 'q');            // a key read drops a pending Ctrl-C
  EXPECT_EQ(shiftflags() & 3, 0);
  headless h2("\x03");
  EXPECT_EQ(shiftflags() & 3, 3);     // during a wait it shows as both Shift keys
  EXPECT_FALSE(kbhit());
}

// What a line prompt was ended by, and what is left for the next read.
TEST(Console, CgetsGivenUpLeavesLaterKeys) {
  struct endcase {
    const char *what;
    std::string keys;
    bool givenup, broken;
    int next; // the key read after the line, -1 for none
  };
  const endcase cases[] = {
      {"Enter", "ab\rz", false, false, 'z'},
      {"Escape", "ab\x1bz", true, false, 'z'},
      {"Ctrl-C", "ab\x03z", true, true, 'z'},
      {"Ctrl-C as the only key", "\x03", true, true, -1},
  };
  for (auto &c : cases) {
    headless hl(c.keys);
    unsigned char buf[130] = {128};
    cgets(buf);
    EXPECT_EQ(linegivenup(), c.givenup) << c.what;
    EXPECT_EQ(readbroken(), c.broken) << c.what;
    if (c.givenup) {
      EXPECT_EQ(buf[1], 0) << c.what;
    }
    if (c.next >= 0) {
      EXPECT_EQ(getch(), c.next) << c.what;
    } else {
      EXPECT_TRUE(hl.keys.done()) << c.what;
    }
  }
}

// A Ctrl-C typed after some keys comes after them, and keys typed after it stay queued.
TEST(Console, BreakKeepsItsPlaceAmongTheKeys) {
  headless hl;
  keypush('a');
  keypush('b');
  breakpush();
  keypush('\r');
  EXPECT_EQ(getchbrk(), 'a');
  EXPECT_EQ(getchbrk(), 'b');
  EXPECT_EQ(getchbrk(), KEY_BREAK);
  EXPECT_TRUE(readbroken());
  EXPECT_EQ(getchbrk(), '\r');
  EXPECT_FALSE(readbroken());
  // A plain key read forgets a pending Ctrl-C, as before.
  breakpush();
  keypush('q');
  EXPECT_EQ(getch(), 'q');
  keypush('r');
  EXPECT_EQ(getchbrk(), 'r');
}

// Dropping the type-ahead forgets every key typed and not read, in the queue and in the key
// source, and nothing typed after it; a Ctrl-C among the dropped keys still ends the next
// breakable read.
TEST(Console, DropTypeAheadForgetsUnreadKeys) {
  headless hl;
  keypush('a');
  keypush('b');
  droptypeahead();
  EXPECT_FALSE(keywaiting());
  keypush('c');
  EXPECT_EQ(getchbrk(), 'c');
  keypush('a');
  breakpush();
  keypush('b');
  droptypeahead();
  EXPECT_EQ(getchbrk(), KEY_BREAK);
  keypush('z');
  EXPECT_EQ(getchbrk(), 'z');

  // A script's keys typed ahead go; the later ones are typed as they are read, and only one
  // already handed to the queue (here by a poll) was typed before the drop.
  headless h2(aheadkeys{"ab"}, "cde");
  EXPECT_EQ(getch(), 'a');
  droptypeahead();
  EXPECT_EQ(getch(), 'c');
  EXPECT_TRUE(kbhit()); // d reaches the queue
  droptypeahead();
  EXPECT_EQ(getch(), 'e');
  EXPECT_TRUE(h2.keys.done());
}

TEST(Console, DisknameTable) {
  struct namecase {
    const char *locale;
    const char *typed, *disk;
  };
  const namecase cases[] = {
      {"C.UTF-8", "plain.85g", "plain.85g"},
      {"C.UTF-8", "caf\x82.85g", "caf\u00e9.85g"},
      {"C.UTF-8", "\x9B\xE1\xF8", "\u00a2\u00df\u00b0"},
      {"C", "caf\x82.85g", "caf\x82.85g"},
  };
  std::string was = setlocale(LC_CTYPE, nullptr);
  for (auto &c : cases) {
    ASSERT_NE(setlocale(LC_CTYPE, c.locale), nullptr) << c.locale;
    EXPECT_EQ(diskname(c.typed), c.disk) << c.locale << " " << c.typed;
    EXPECT_EQ(screenname(c.disk), c.typed) << c.locale << " " << c.disk; // and back
  }
  // Characters without a glyph, and bytes that are no UTF-8, show as "?".
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(screenname("\u0142\u00f3d\u017a"), "?\xA2" "d?");
  EXPECT_EQ(screenname("a\xff\xc3"), "a??");
  EXPECT_EQ(screenname("\xe2\x82"), "?");
  setlocale(LC_CTYPE, was.c_str());
}

// The texts that name both Shift keys name Ctrl-C too, except where Shift itself is seen.
TEST(Console, CtrlCNamedWhereShiftIsNotSeen) {
  struct shiftkeys : scriptkeys {
    bool seesshift() const override { return true; }
  };
  headless hl;
  EXPECT_FALSE(shiftvisible());
  EXPECT_STREQ(ctrlc(), " (Ctrl-C)");
  shiftkeys k;
  setkeys(&k);
  EXPECT_TRUE(shiftvisible());
  EXPECT_STREQ(ctrlc(), "");
  setkeys(&hl.keys);
}

TEST(Console, GlyphsAreCodePage437) {
  EXPECT_EQ(cp437_utf8(0xC9), "\u2554");
  EXPECT_EQ(cp437_utf8(0xDB), "\u2588");
  EXPECT_EQ(cp437_utf8(0x01), "\u263A");
  EXPECT_EQ(cp437_utf8(0x7F), "\u2302");
  EXPECT_EQ(cp437_utf8('A'), "A");
}

} // namespace
