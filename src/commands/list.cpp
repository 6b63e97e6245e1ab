// The L command: the ordinary files of the current directory whose names match a wildcard
// pattern, in columns of 14.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "console/console.h"

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// One part (name or extension) of the listing's wildcard pattern against one part of a name.
static bool matchpart(const char *p, size_t pn, const char *s, size_t sn) {
  size_t j = 0;
  for (size_t i = 0; i < pn; i++) {
    if (p[i] == '*') return true;
    if (p[i] == '?') {
      if (j < sn) j++; // one character, or nothing at the end of the part
      continue;
    }
    if (j >= sn || lower(p[i]) != lower(s[j])) return false;
    j++;
  }
  return j == sn;
}

bool wildmatch(const char *pattern, const char *name) {
  auto split = [](const char *s, size_t &nlen, const char *&ext, size_t &elen) {
    const char *dot = strrchr(s, '.');
    size_t n = strlen(s);
    if (dot) {
      nlen = static_cast<size_t>(dot - s);
      ext = dot + 1;
      elen = n - nlen - 1;
    } else {
      nlen = n;
      ext = s + n;
      elen = 0;
    }
  };
  size_t pn, pe, sn, se;
  const char *pext, *sext;
  split(pattern, pn, pext, pe);
  split(name, sn, sext, se);
  return matchpart(pattern, pn, name, sn) && matchpart(pext, pe, sext, se);
}

// Ordinary files only: no directories or devices, no hidden (dot) files.
static bool listed(const dirent *e, const char *pattern) {
  if (e->d_name[0] == '.') return false;
  if (e->d_type != DT_REG) {
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
    struct stat st;
    if (stat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  return wildmatch(pattern, e->d_name);
}

// A name as the listing shows it: control bytes would move the cursor, so they show as "?".
static std::string shown(const char *n) {
  std::string s = n;
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

enum { SLOT = 14, SLOTS = 5 };

// The first slot, from col on, in which an entry starting at column x and w columns wide
// ends; 0 when it does not fit the rest of the line. The last slot runs on to the column
// before the window's right edge (a character in the edge column would wrap the line).
static int lastslot(int col, int x, int w) {
  int end = x + w - 1, width = con.wr - con.wl + 1;
  for (int j = col; j < SLOTS; j++)
    if (end <= SLOT * j - 1) return j;
  return end <= width - 1 ? SLOTS : 0;
}

void listfiles(const char *pattern) {
  std::string where;
  char *cwd = getcwd(nullptr, 0);
  if (cwd && cwd[0] == '/') where = cwd + 1;
  else where = "(the current directory cannot be determined)";
  free(cwd);
  cprintf("\n\r Directory listing of %s in %s.\n\r", pattern, where.c_str());
  DIR *d = opendir(".");
  auto next = [&]() -> const dirent * {
    while (const dirent *e = d ? readdir(d) : nullptr)
      if (listed(e, pattern)) return e;
    return nullptr;
  };
  int col = 1;
  for (const dirent *e = next(); e;) {
    std::string n = shown(screenname(e->d_name).c_str());
    int w = 1 + static_cast<int>(n.size());
    // A long name takes as many slots as it needs; one that does not fit the rest of the
    // line starts a new line, and one wider than a line is printed alone, wrapping.
    int j = lastslot(col, wherex(), w);
    if (!j && col > 1) {
      cprintf("\n\r");
      col = 1;
      j = lastslot(col, wherex(), w);
    }
    col = j ? j : SLOTS;
    cprintf(" %s", n.c_str());
    gotoxy(SLOT * col, wherey());
    e = next();
    if (col == SLOTS) {
      cprintf("\n\r");
      col = 1;
    } else {
      col++;
    }
  }
  if (d) closedir(d);
  cprintf("\n\r\n");
}
