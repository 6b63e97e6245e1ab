// The names a batch receive saves under: what the buffer holds, and a new file for it named
// after its first variable.
#include "tools/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "tidef.h"
#include "tools/tools.h"

haul weigh() {
  haul w;
  size_t limit = hl < HSIZE ? hl : size_t{HSIZE};
  for (uint32_t off = 0; off < limit; off = recnext(off)) {
    if ((hbyte(off) & 0x7F) != ctype) break; // savefile ends its walk there too
    uint8_t cmd = hbyte(off + 1);
    if (cmd == C_EOT) break;
    if (cmd != C_VAR) continue;
    if (!w.vars++) w.first = off;
    if (hbyte(off + 6) == backuptype(ctype)) w.backup = true;
  }
  if (w.backup) w.vars = 1;
  return w;
}

void batchname(std::string &base, std::string &ext) {
  haul w = weigh();
  base = w.backup ? "backup" : w.vars ? safename(varname(w.first), ctype) : "empty";
  ext = std::string(".8") + static_cast<char>('0' + ctype) + (w.backup ? "b" : "g");
}

std::string batchpath(const savedir &dir) {
  std::string base, ext;
  batchname(base, ext);
  for (int n = 1; n < 10000; n++) {
    std::string name = base + (n > 1 ? "-" + std::to_string(n) : "") + ext;
    // Anything by that name takes it, a dangling link too.
    struct stat st;
    if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return dir.prefix + name;
  }
  return {};
}

std::string batchpath(const std::string &dir) {
  savedir d(dir);
  if (d.fd < 0) return d.prefix + [] { std::string b, e; batchname(b, e); return b + e; }();
  return batchpath(d);
}

bool savebatch(savedir &dir, std::string &path) {
  std::string base, ext;
  batchname(base, ext);
  path = dir.prefix + base + ext;
  if (dir.fd < 0 || !opennew(dir, base, ext)) {
    int e = dir.fd < 0 ? dir.err : errno;
    cprintf(" Can't open file %s: %s.\r\n", path.c_str(), strerror(e));
    errno = e; // for a caller that reports it in words of its own
    return false;
  }
  savefile(SAVE_ALL, h);
  if (!closefile()) return false;
  path = savedpath();
  return true;
}

bool savebatch(const std::string &dir, std::string &path) {
  savedir d(dir);
  return savebatch(d, path);
}

std::string haulwords(const haul &w) {
  if (w.backup) return "a backup";
  return std::to_string(w.vars) + (w.vars == 1 ? " variable" : " variables");
}
