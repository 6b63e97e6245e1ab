// The key decoder: terminal byte sequences to PC key codes, as a table of cases.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/keydecode.h"

namespace {

// Returns a std::string so that the tables can join several keys, or a key and a literal, with +.
std::string ext(uint8_t scan) { return extkey(scan); }

struct keycase {
  const char *what;
  // Where a burst ends changes the meaning: "\x1b[A" in one burst is Up, while "\x1b" and then
  // "[A" is Esc followed by two typed characters.
  std::vector<std::string> bursts; // the escape timeout passes after each burst
  std::string want;
};

// Runs the bursts through one fresh decoder and joins all the keys they give. With bytewise set,
// each byte is a feed of its own, as when a slow line splits a sequence, but the timeout still
// comes only after the whole burst.
std::string decode(const keytable &t, const std::vector<std::string> &bursts, bool bytewise) {
  keydecoder d(t);
  std::string out;
  for (const auto &b : bursts) {
    if (bytewise)
      for (char c : b) d.feed(std::string_view(&c, 1), out);
    else
      d.feed(b, out);
    // Settles whatever is still held as an unfinished sequence: a lone Esc becomes the Esc key,
    // Esc O becomes Alt+O, and a lone C3 becomes Alt+C (C3 without its top bit is 43, the letter
    // C). Nothing may be left waiting afterwards.
    d.expire(out);
    EXPECT_FALSE(d.waiting());
  }
  return out;
}

// Takes the length explicitly because a std::string made from "\0" alone would stop at the zero
// and be empty.
std::string S(const char *s, size_t n) { return std::string(s, n); }

TEST(KeyDecode, TableOfSequences) {
  // With no terminfo lookup, the table holds just the built-in sequences, so the results do not
  // depend on the terminal running the test.
  const keytable t = defaultkeytable(nullptr);
  // Some literals are split, as in "\x1b" "a", because a hex escape takes in every hex digit that
  // follows it: "\x1ba" would be the single escape 0x1BA, too large for a char.
  const keycase cases[] = {
      {"ordinary key", {"a"}, "a"},
      {"Enter", {"\r"}, "\r"},
      {"line feed is Enter", {"\n"}, "\r"},
      {"DEL is Backspace", {"\x7f"}, "\x08"},
      {"BS is Backspace", {"\x08"}, "\x08"},
      {"Ctrl+letter", {"\x01\x1a"}, "\x01\x1a"},
      {"Ctrl-C stays a byte for the reader", {"\x03"}, "\x03"},
      {"Ctrl-@", {S("\0", 1)}, ext(SC_CTRL2)},
      {"Up, normal cursor mode", {"\x1b[A"}, ext(0x48)},
      {"Up, application cursor mode", {"\x1bOA"}, ext(0x48)},
      {"Down", {"\x1b[B"}, ext(0x50)},
      {"Right", {"\x1b[C"}, ext(0x4D)},
      {"Left", {"\x1bOD"}, ext(0x4B)},
      {"Home", {"\x1b[H", "\x1b[1~", "\x1bOH"}, ext(0x47) + ext(0x47) + ext(0x47)},
      {"End", {"\x1b[F", "\x1b[4~"}, ext(0x4F) + ext(0x4F)},
      {"PgUp PgDn", {"\x1b[5~\x1b[6~"}, ext(0x49) + ext(0x51)},
      {"Ins Del", {"\x1b[2~\x1b[3~"}, ext(0x52) + ext(0x53)},
      {"F1 F4 (SS3)", {"\x1bOP\x1bOS"}, ext(0x3B) + ext(0x3E)},
      {"F1 (Linux console)", {"\x1b[[A"}, ext(0x3B)},
      {"F5 F8 F10", {"\x1b[15~\x1b[19~\x1b[21~"}, ext(0x3F) + ext(0x42) + ext(0x44)},
      {"Shift+Tab", {"\x1b[Z"}, ext(0x0F)},
      {"keypad Enter", {"\x1bOM"}, "\r"},
      {"Alt+Q and Alt+P", {"\x1bq\x1bp"}, ext(0x10) + ext(0x19)},
      {"Alt+A and Alt+L", {"\x1b" "a\x1bl"}, ext(0x1E) + ext(0x26)},
      {"Alt+Z and Alt+M", {"\x1bz\x1bm"}, ext(0x2C) + ext(0x32)},
      {"Alt with a capital", {"\x1bS\x1bG"}, ext(0x1F) + ext(0x22)},
      {"Alt+O after the timeout", {"\x1bO"}, ext(0x18)},
      {"meta bit Alt+G, then a key", {"\xe7x"}, ext(0x22) + "x"},
      {"meta bit Alt+S alone", {"\xf3"}, ext(0x1F)},
      {"lone Esc after the timeout", {"\x1b"}, "\x1b"},
      {"two Esc keys", {"\x1b", "\x1b"}, "\x1b\x1b"},
      {"Esc Esc in one burst", {"\x1b\x1b"}, "\x1b\x1b"},
      {"Esc before a sequence", {"\x1b\x1b[A"}, std::string("\x1b") + ext(0x48)},
      {"Esc, pause, then [A typed", {"\x1b", "[A"}, "\x1b[A"},
      {"Esc and a digit", {"\x1b" "1"}, "\x1b" "1"},
      {"unknown CSI dropped", {"\x1b[1;5Ax"}, "x"},
      {"unknown SS3 dropped", {"\x1bOEy"}, "y"},
      {"keys in one burst", {"\x1b[A\x1b[Bq\r"}, ext(0x48) + ext(0x50) + "q\r"},
      {"UTF-8 letter to code page 437", {"\xc3\xa9"}, "\x82"},
      {"UTF-8 block to code page 437", {"\xe2\x96\x88"}, "\xdb"},
      {"UTF-8 character not in code page 437 is the stand-in", {"\xe2\x82\xac" "z"}, "\xfe" "z"},
      {"UTF-8 cut short is meta", {"\xc3"}, ext(0x2E)},
  };
  for (const auto &c : cases) {
    // The same result is wanted whole and byte by byte, so how the reads happen to split the input
    // must not matter.
    EXPECT_EQ(decode(t, c.bursts, false), c.want) << c.what;
    EXPECT_EQ(decode(t, c.bursts, true), c.want) << c.what << " (byte by byte)";
  }
}

// Beside each key byte, the character it stands for: a UTF-8 character keeps itself whether
// or not it has a glyph; a malformed sequence or a control character is no key at all.
TEST(KeyDecode, TypedCharactersTable) {
  const keytable t = defaultkeytable(nullptr);
  // chars runs parallel to codes, one entry for each code byte, with 0 where the byte did not come
  // from a UTF-8 character. An extended key is two bytes and so takes two zeros: ü, Up, ñ gives
  // {0xFC, 0, 0, 0xF1}.
  struct charcase {
    const char *what;
    std::string bytes, codes;
    std::u32string chars;
  };
  // The malformed cases end in a plain a to show that the bad bytes give nothing and that the next
  // key still arrives. By their bits alone, E0 80 AF and C0 AF would both be 2F, ED A0 80 would be
  // D800 and F4 90 80 80 would be 110000.
  const charcase cases[] = {
      {"a letter with a glyph", "\xc3\xa9", "\x82", U"\u00e9"},
      {"a CJK character", "\xe6\x97\xa5", "\xfe", U"\u65e5"},
      {"the euro sign, then ASCII", "\xe2\x82\xac" "z", "\xfe" "z", {0x20AC, 0}},
      {"four bytes", "\xf0\x9f\x98\x80", "\xfe", U"\U0001F600"},
      {"the stand-in's own glyph", "\xe2\x96\xa0", "\xfe", U"\u25a0"},
      {"no-break space", "\xc2\xa0", "\xff", U"\u00a0"},
      {"an extended key among characters", "\xc3\xbc\x1b[A\xc3\xb1", "\x81" + ext(0x48) + "\xa4", {0xFC, 0, 0, 0xF1}},
      {"overlong slash", "\xe0\x80\xaf" "a", "a", {0}},
      {"two-byte overlong slash", "\xc0\xaf" "a", "a", {0}},
      {"a surrogate", "\xed\xa0\x80" "a", "a", {0}},
      {"past Unicode", "\xf4\x90\x80\x80" "a", "a", {0}},
      {"a C1 control", "\xc2\x85" "a", "a", {0}},
  };
  for (const auto &c : cases)
    for (bool bytewise : {false, true}) {
      keydecoder d(t);
      std::string out;
      std::u32string chars;
      if (bytewise)
        for (char b : c.bytes) d.feed(std::string_view(&b, 1), out, &chars);
      else
        d.feed(c.bytes, out, &chars);
      // The timeout can produce keys too, so it needs chars as well, or the two outputs would fall
      // out of step.
      d.expire(out, &chars);
      EXPECT_EQ(out, c.codes) << c.what << (bytewise ? " (byte by byte)" : "");
      EXPECT_EQ(chars, c.chars) << c.what << (bytewise ? " (byte by byte)" : "");
    }
}

// Feeds without calling expire, so a key can come out only when its last byte completes it.
TEST(KeyDecode, PartialSequencesWaitForTheirRest) {
  const keytable t = defaultkeytable(nullptr);
  keydecoder d(t);
  std::string out;
  d.feed("\x1b", out);
  EXPECT_TRUE(d.waiting());
  d.feed("[", out);
  d.feed("2", out);
  // After Esc [ 2 the key is still open: ~ would make it Ins, while 1~ would make it F10.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(d.waiting());
  d.feed("~", out);
  EXPECT_EQ(out, ext(0x52));
  EXPECT_FALSE(d.waiting());

  out.clear();
  d.feed("\xe2\x96", out); // two bytes of a three-byte character
  EXPECT_TRUE(d.waiting());
  // Completes E2 96 91, which is U+2591, the light shade block, B0 in code page 437.
  d.feed("\x91", out);
  EXPECT_EQ(out, "\xb0");
}

// An endless control sequence: the decoder never holds more than KEYHOLD_MAX bytes of it, so
// every byte costs the same bounded work, and the keys after its final byte still arrive.
TEST(KeyDecode, UnfinishedSequenceHeldBounded) {
  const keytable t = defaultkeytable(nullptr);
  const std::string params(400000, '1'), junk = "\x1b[" + params;
  struct endless {
    const char *what;
    std::string bytes, want;
  };
  // A sequence that has grown too long is dropped up to its final byte, or up to an Esc that
  // starts a new one. The short, broken-off Esc [ pairs of the last case are not dropped: each
  // comes out as two typed keys, and only the closing Esc [ A is read as Up.
  const endless cases[] = {
      {"parameters, then its final byte and a key", junk + "Ax", "x"},
      {"parameters, then another key sequence", junk + "\x1b[B", ext(0x50)},
      {"parameters and intermediates", "\x1b[" + std::string(100000, ';') + std::string(100000, ' ') + "~q", "q"},
      {"Esc [ repeated", [] { std::string s; for (int i = 0; i < 200000; i++) s += "\x1b["; return s; }() + "\x1b[A",
       [] { std::string s; for (int i = 0; i < 200000; i++) s += "\x1b["; return s; }() + ext(0x48)},
  };
  for (const auto &c : cases) {
    keydecoder d(t);
    std::string out;
    size_t most = 0;
    for (char b : c.bytes) {
      d.feed(std::string_view(&b, 1), out);
      // Sampled after each single byte, so the peak is seen even if the held bytes are let go
      // later.
      most = std::max(most, d.holding());
    }
    EXPECT_LE(most, size_t{KEYHOLD_MAX}) << c.what;
    // No expire was called, so the sequences must have ended by their own bytes.
    EXPECT_FALSE(d.waiting()) << c.what;
    EXPECT_EQ(out, c.want) << c.what;
    keydecoder whole(t);
    std::string out2;
    whole.feed(c.bytes, out2);
    EXPECT_EQ(out2, c.want) << c.what << " (one burst)";
  }
  // The timeout ends the dropping: what comes after it is keys again.
  keydecoder d(t);
  std::string out;
  d.feed(junk, out);
  EXPECT_TRUE(d.waiting()); // the caller is to report the timeout
  d.expire(out);
  // If the dropping were still on, these digits would be swallowed as more parameters.
  d.feed("12", out);
  EXPECT_EQ(out, "12");
}

TEST(KeyDecode, MatcherAnswers) {
  keytable t;
  t.add("\x1b[A", "U");
  t.add("\x1b[1~", "H");
  t.add("\x1b[11~", "F");
  // Left unset on purpose: the null check after the first call holds only if match itself clears
  // the pointer when there is no complete entry.
  const std::string *codes;
  EXPECT_EQ(t.match("\x1b", &codes), keymatch::partial);
  EXPECT_EQ(codes, nullptr);
  EXPECT_EQ(t.match("\x1b[A", &codes), keymatch::complete);
  EXPECT_EQ(*codes, "U");
  // Still the start of two entries, Esc [ 1 ~ and Esc [ 1 1 ~.
  EXPECT_EQ(t.match("\x1b[1", &codes), keymatch::partial);
  EXPECT_EQ(t.match("\x1b[1~", &codes), keymatch::complete);
  EXPECT_EQ(t.match("\x1b[X", &codes), keymatch::none);
  // Five bytes go in and the answer is 4, the length of the entry at the front; the x after it is
  // not counted.
  EXPECT_EQ(t.longestprefix("\x1b[1~x", &codes), 4u);
  EXPECT_EQ(*codes, "H");
}

TEST(KeyDecode, TerminfoStringsComeFirst) {
  // Plays the part of terminfo, answering five capabilities and giving null for the others. Two of
  // the answers are strings that the table must refuse.
  auto lookup = [](const char *cap) -> const char * {
    std::string c = cap;
    // The same bytes as Alt with a capital A. The terminfo entry wins for these exact bytes, while
    // Esc with a small a remains Alt+A.
    if (c == "kcuu1") return "\x1b" "A"; // a vt52-style Up
    if (c == "kbs") return "\x08";
    if (c == "kdch1") return "x";      // one printable byte: not taken
    if (c == "khome") return "\x01";   // a lone control byte: would shadow Ctrl-A
    if (c == "kf1") return "\x1b[OP";
    return nullptr;
  };
  const keytable t = defaultkeytable(lookup);
  // Terminfo strings add to the common ones and do not replace them: Esc [ A is still Up although
  // kcuu1 named another string.
  const keycase cases[] = {
      {"terminfo Up over Alt+A", {"\x1b" "A"}, ext(0x48)},
      {"Alt+a still Alt", {"\x1b" "a"}, ext(0x1E)},
      {"printable key string ignored", {"x"}, "x"},
      {"control-byte key string ignored", {"\x01"}, "\x01"},
      {"terminfo F1", {"\x1b[OP"}, ext(0x3B)},
      {"common Up still known", {"\x1b[A"}, ext(0x48)},
      {"Backspace both ways", {"\x08\x7f"}, "\x08\x08"},
  };
  for (const auto &c : cases) EXPECT_EQ(decode(t, c.bursts, false), c.want) << c.what;
}

// Either case of a letter gives the same code, counted along its keyboard row: a is 0x1E, so L,
// eight keys on, is 0x26. 0 means that there is no Alt key for the character, and the decoder then
// gives Esc and the character as two keys.
TEST(KeyDecode, AltScanCodes) {
  const std::pair<char, int> cases[] = {{'q', 0x10}, {'P', 0x19}, {'a', 0x1E}, {'s', 0x1F}, {'d', 0x20},
                                        {'f', 0x21}, {'g', 0x22}, {'L', 0x26}, {'z', 0x2C}, {'m', 0x32},
                                        {'1', 0},    {'[', 0}};
  for (auto [c, s] : cases) EXPECT_EQ(altscan(c), s) << c;
}

// The answer is a pair of bits, 1 for the right Shift and 2 for the left, so 3 is both. A bare
// KG_SHIFT does not tell which key is down; it counts as 2 at first and becomes 3 once it has been
// held for SHIFTHOLD_MS without typing.
TEST(KeyDecode, LinuxConsoleShiftState) {
  const int shift = 1 << KG_SHIFT_BIT, l = 1 << KG_SHIFTL_BIT, r = 1 << KG_SHIFTR_BIT;
  struct step {
    int kstate;
    bool typed;
    long now;
    int want;
  };
  // The steps form one timeline and depend on those before them. The hold begun at 1100 starts
  // again with the typing at 1400, so 3 is due at 1400 + SHIFTHOLD_MS and not a millisecond
  // sooner. The times stay in order only while SHIFTHOLD_MS is at most 900.
  const step steps[] = {
      {0, false, 0, 0},
      {l | r | shift, false, 10, 3}, // a keymap that tells the keys apart
      {l | shift, false, 20, 2},
      {r | shift, false, 30, 1},
      {0, false, 40, 0},
      {shift, false, 100, 2},        // only KG_SHIFT: one key, until held alone long enough
      {shift, false, 100 + SHIFTHOLD_MS - 1, 2},
      {shift, false, 100 + SHIFTHOLD_MS, 3},
      {0, false, 1000, 0},
      {shift, false, 1100, 2},
      {shift, true, 1400, 2},        // typing capitals: the hold starts again
      {shift, false, 1400 + SHIFTHOLD_MS - 1, 2},
      {shift, false, 1400 + SHIFTHOLD_MS, 3},
  };
  // One object serves all the steps, since it has to remember when the hold began.
  shiftstate s;
  for (const auto &st : steps)
    EXPECT_EQ(s.update(st.kstate, st.typed, st.now), st.want) << "at " << st.now;
}

} // namespace
