// The manual page documents every ASCII spelling: its list of glyphs and the ASCII that
// stands for each, applied to a token's Unicode spelling (the longest glyph first), gives that
// token's ASCII spelling, for every token and counted name of both models' tables.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "data/tokentables.h"

namespace {

// groff's escapes as the page uses them: \[uXXXX], \-, \e.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == '-') out += '-';
    else if (c == 'e') out += '\\';
    else if (c == '[' && s.compare(i, 2, "[u") == 0) {
      size_t end = s.find(']', i);
      unsigned long cp = std::stoul(s.substr(i + 2, end - i - 2), nullptr, 16);
      if (cp < 0x80) out += static_cast<char>(cp);
      else if (cp < 0x800) out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
      else if (cp < 0x10000)
        out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
            out += static_cast<char>(0x80 | (cp & 0x3F));
      else
        out += static_cast<char>(0xF0 | cp >> 18), out += static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
      i = end;
    } else {
      out += '\\', out += c;
    }
  }
  return out;
}

// The page's glyphs and their ASCII: in its Spellings section, each ".TP" is followed by
// ".B GLYPH" and a line whose first word is the ASCII.
std::map<std::string, std::string> pageglyphs() {
  std::ifstream f(MARQIL_MANPAGE);
  std::map<std::string, std::string> m;
  bool in = false;
  enum { NONE, ENTRY, GLYPH } at = NONE;
  std::string glyph;
  for (std::string line; std::getline(f, line);) {
    if (line.rfind(".SS", 0) == 0 || line.rfind(".SH", 0) == 0) in = line == ".SS Spellings";
    if (!in || line.empty()) continue;
    if (line.rfind(".TP", 0) == 0) {
      at = ENTRY;
    } else if (at == ENTRY && line.rfind(".B ", 0) == 0) {
      glyph = unescape(line.substr(3));
      at = GLYPH;
    } else if (at == GLYPH && line[0] != '.') {
      std::istringstream words(line);
      std::string ascii;
      words >> ascii;
      m[glyph] = unescape(ascii);
      at = NONE;
    }
  }
  return m;
}

std::string asascii(const std::string &u, const std::map<std::string, std::string> &glyphs) {
  std::string out;
  for (size_t i = 0; i < u.size();) {
    size_t best = 0;
    const std::string *to = nullptr;
    for (auto &[g, a] : glyphs)
      if (g.size() > best && u.compare(i, g.size(), g) == 0) best = g.size(), to = &a;
    if (to) out += *to, i += best;
    else out += u[i++];
  }
  return out;
}

TEST(Spellings, TheManualPageTellsEveryAsciiSpelling) {
  auto glyphs = pageglyphs();
  ASSERT_GT(glyphs.size(), 30u) << "the page's list of glyphs";
  struct table {
    const char *what;
    const tokrow *rows;
    size_t n;
  } tables[] = {{"TI-82", tokens82, ntokens82}, {"TI-85", tokens85, ntokens85}};
  for (const table &t : tables)
    for (size_t i = 0; i < t.n; i++)
      EXPECT_EQ(asascii(t.rows[i].unicode, glyphs), t.rows[i].ascii) << t.what << " token " << std::hex << t.rows[i].code;
  for (size_t i = 0; i < nnames85; i++)
    EXPECT_EQ(asascii(names85[i].unicode, glyphs), names85[i].ascii) << "TI-85 name " << names85[i].unicode;
}

} // namespace
