// The batch receive and the names it saves under: transfer after transfer from the
// calculator, each saved as R saves it into a new file named after its first variable.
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

std::string varname(size_t off) {
  std::string n;
  if ((hbyte(off) & 0x7F) == 5) { // TI-85: a length byte, then the name
    size_t len = hbyte(off + 7);
    if (len > 8) len = 8;
    for (size_t i = 0; i < len; i++) n += static_cast<char>(hbyte(off + 8 + i));
  } else { // TI-82: eight bytes, ended early by a zero byte
    for (size_t i = 0; i < 8 && hbyte(off + 7 + i); i++) n += static_cast<char>(hbyte(off + 7 + i));
  }
  return n;
}

// The TI-82 names that are tokens: matrices, lists, functions, pictures and graph databases.
static std::string token82(const std::string &raw) {
  if (raw.size() < 1) return {};
  auto c = static_cast<uint8_t>(raw[0]);
  unsigned k = raw.size() > 1 ? static_cast<uint8_t>(raw[1]) : 0;
  switch (c) {
  case 0x5C: if (k < 5) return std::string("Mat") + static_cast<char>('A' + k); break;
  case 0x5D: if (k < 6) return "L" + std::to_string(k + 1); break;
  case 0x5E: if (k >= 0x10 && k <= 0x19) return "Y" + std::to_string((k - 0x10 + 1) % 10); break;
  case 0x60: if (k < 10) return "Pic" + std::to_string((k + 1) % 10); break;
  case 0x61: if (k < 10) return "GDB" + std::to_string((k + 1) % 10); break;
  }
  return {};
}

std::string safename(const std::string &raw, int model) {
  std::string s = model == 2 ? token82(raw) : "";
  if (s.empty()) {
    for (char ch : raw) {
      bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
      s += ok ? ch : '_';
    }
  }
  if (s.empty()) s = "var";
  return s;
}

std::string shownname(size_t off) {
  uint8_t model = hbyte(off) & 0x0F;
  if (hbyte(off + 6) == backuptype(model)) return "backup";
  return safename(varname(off), model);
}

savedir::savedir(const std::string &dir) {
  fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) err = errno;
  prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

savedir::~savedir() {
  if (fd >= 0) close(fd);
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

bool savebatch(const savedir &dir, std::string &path) {
  std::string base, ext;
  batchname(base, ext);
  path = dir.prefix + base + ext;
  if (dir.fd < 0 || !opennew(dir.fd, dir.prefix, base, ext)) {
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

// The B command. Before anything is received, the current directory must take a new file;
// the first save that fails ends the command.
void cmd_batch() {
  cprintf("\n Batch Super-Receive Mode - Press both SHIFT keys%s to Terminate.\n\r", ctrlc());
  savedir here("");
  if (here.fd < 0 || !foldertakes(here.fd)) {
    cprintf(" Can't save files in this directory: %s. \r\n", strerror(here.fd < 0 ? here.err : errno));
    return;
  }
  for (;;) {
    cprintf("\nWaiting...");
    recv(0);
    if (hfull) continue; // recv has said why nothing can be saved
    if (lastrecv.how != recvreport::DONE) continue; // so it has: out of step, given up, no known model
    haul w = weigh();
    if (!w.vars) {
      cprintf(" The calculator sent no variables. \r\n");
      continue;
    }
    recvwarnings();
    std::string path;
    if (!savebatch(here, path)) return; // its message says why
    cprintf("\r\n Received %s into %s.\r\n", haulwords(w).c_str(), path.c_str());
  }
}
