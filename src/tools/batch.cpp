// The names a batch receive saves under: what the buffer holds, and a new file for it named
// after its first variable.
#include "tools/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "console/console.h"
#include "data/groupfile.h"
#include "tools/tools.h"

haul weigh(const recbuf &b, uint8_t ctype) {
  haul w;
  size_t limit = b.limit();
  for (uint32_t off = 0; off < limit; off = b.next(off)) {
    recview r = b.view(off);
    if (r.pcid() != ctype) break; // savefile ends its walk there too
    if (r.cmd() == C_EOT) break;
    if (!r.isheader()) continue;
    if (!w.vars++) w.first = off;
    if (r.isbackup()) w.backup = true;
  }
  if (w.backup) w.vars = 1;
  return w;
}

void batchname(const recbuf &b, uint8_t ctype, std::string &base, std::string &ext) {
  haul w = weigh(b, ctype);
  base = w.backup ? "backup" : w.vars ? safename(varname(b, w.first), ctype) : "empty";
  ext = std::string(".8") + static_cast<char>('0' + ctype) + (w.backup ? "b" : "g");
}

std::string batchpath(const recbuf &b, uint8_t ctype, const savedir &dir) {
  std::string base, ext;
  batchname(b, ctype, base, ext);
  for (int n = 1; n < 10000; n++) {
    std::string name = base + (n > 1 ? "-" + std::to_string(n) : "") + ext;
    // Anything by that name takes it, a dangling link too.
    struct stat st;
    if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return dir.prefix + name;
  }
  return {};
}

std::string batchpath(const recbuf &b, uint8_t ctype, const std::string &dir) {
  savedir d(dir);
  if (d.fd < 0) {
    std::string base, ext;
    batchname(b, ctype, base, ext);
    return d.prefix + base + ext;
  }
  return batchpath(b, ctype, d);
}

bool savebatch(savedir &dir, const recbuf &b, uint8_t ctype, std::string &path) {
  std::string base, ext;
  batchname(b, ctype, base, ext);
  path = dir.prefix + base + ext;
  std::unique_ptr<target> t = dir.fd < 0 ? nullptr : opennew(dir, base, ext);
  if (!t) {
    int e = dir.fd < 0 ? dir.err : errno;
    cprintf(" Can't open file %s: %s.\r\n", path.c_str(), strerror(e));
    errno = e; // for a caller that reports it in words of its own
    return false;
  }
  std::string said = savefile(*t, b, ctype, SAVE_ALL, 0);
  cprintf("%s", said.c_str());
  if (!t->close()) return false;
  path = t->path();
  return true;
}

bool savebatch(const std::string &dir, const recbuf &b, uint8_t ctype, std::string &path) {
  savedir d(dir);
  return savebatch(d, b, ctype, path);
}

std::string haulwords(const haul &w) {
  if (w.backup) return "a backup";
  return std::to_string(w.vars) + (w.vars == 1 ? " variable" : " variables");
}
