// Writes the seed corpus of the fuzz targets into DIR/TARGET/: group files, the packets a
// calculator sends on R and S, the packets a PC sends, key sequences, markup and cable files,
// all made from the program's own data (the virtual calculators' demo memories).
//   fuzz_seeds DIR
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cable/filecable.h"
#include "vcalc/vcalc.h"
#include "tidef.h"

namespace {

using bytes = std::vector<uint8_t>;
std::string dir;

void put(const std::string &target, const std::string &name, const bytes &b) {
  std::string d = dir + "/" + target;
  mkdir(dir.c_str(), 0755);
  mkdir(d.c_str(), 0755);
  FILE *f = fopen((d + "/" + name).c_str(), "wb");
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
    perror(name.c_str());
    exit(1);
  }
}

bytes packet(uint8_t id, uint8_t cmd, const bytes &data = {}) {
  bytes p{id, cmd, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  if (data.empty()) return p;
  p.insert(p.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : data) sum += b;
  p.push_back(static_cast<uint8_t>(sum));
  p.push_back(static_cast<uint8_t>(sum >> 8));
  return p;
}

void append(bytes &a, const bytes &b) { a.insert(a.end(), b.begin(), b.end()); }

// A group file as the save writes it, from records put into h.
bytes groupfile(int model, const std::vector<std::pair<uint8_t, bytes>> &recs) {
  resetglobals();
  ctype = model == 85 ? 5 : 2;
  uint8_t id = model == 85 ? 0x85 : 0x82;
  hl = 0;
  for (const auto &[cmd, data] : recs) {
    h[hl] = id, h[hl + 1] = cmd, h[hl + 2] = static_cast<uint8_t>(data.size()), h[hl + 3] = static_cast<uint8_t>(data.size() >> 8);
    memcpy(h + hl + 4, data.data(), data.size());
    hl = static_cast<uint16_t>(hl + 4 + data.size());
  }
  h[hl] = id, h[hl + 1] = C_EOT, h[hl + 2] = h[hl + 3] = 0;
  hl = static_cast<uint16_t>(hl + 4);
  char tmp[] = "/tmp/marqil-seed.XXXXXX";
  int fd = mkstemp(tmp);
  file = fdopen(fd, "w+b");
  savefile(SAVE_ALL, h);
  fflush(file);
  bytes out;
  rewind(file);
  for (int c; (c = fgetc(file)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  fclose(file);
  file = nullptr;
  unlink(tmp);
  return out;
}

std::vector<std::pair<uint8_t, bytes>> varrecs(const vcalc &c, size_t n) {
  std::vector<std::pair<uint8_t, bytes>> r;
  for (size_t i = 0; i < c.vars.size() && i < n; i++) {
    r.push_back({C_VAR, c.vars[i].hdr});
    r.push_back({C_DATA, c.vars[i].data});
  }
  return r;
}

std::vector<std::pair<uint8_t, bytes>> backuprecs(const vcalc &c) {
  vbackup b = c.makebackup();
  return {{C_VAR, b.hdr}, {C_DATA, b.part[0]}, {C_DATA, b.part[1]}, {C_DATA, b.part[2]}};
}

bytes withbyte(uint8_t first, const bytes &b) {
  bytes o{first};
  append(o, b);
  return o;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  dir = argv[1];
  for (int model : {85, 82}) {
    vcalc c(model);
    std::string m = std::to_string(model);
    uint8_t calcid = model == 85 ? 0x85 : 0x82, pcid = model == 85 ? 0x05 : 0x02;
    uint8_t pick = model == 85 ? 0 : 2; // the calcbytes target's protocol bit

    bytes group = groupfile(model, varrecs(c, 2)), one = groupfile(model, varrecs(c, 1));
    bytes backup = groupfile(model, backuprecs(c));
    put("xmit", "group" + m, group);
    put("xmit", "one" + m, one);
    put("xmit", "backup" + m, backup);
    put("simload", "group" + m, withbyte(model == 85 ? 0 : 1, group));
    put("simload", "backup" + m, withbyte(model == 85 ? 0 : 1, backup));
    put("simload", "screen" + m, withbyte(model == 85 ? 0 : 1, groupfile(model, {{C_DATA, c.screen}})));

    // R: each variable's header, the acknowledge of clear to send, its data; then the end.
    bytes r;
    for (size_t i = 0; i < 2; i++) {
      append(r, packet(calcid, C_VAR, c.vars[i].hdr));
      append(r, packet(calcid, C_ACK));
      append(r, packet(calcid, C_DATA, c.vars[i].data));
    }
    append(r, packet(calcid, C_EOT));
    put("calcbytes", "recv" + m, withbyte(pick, r));
    bytes s = packet(calcid, C_ACK);
    append(s, packet(calcid, C_DATA, c.screen));
    put("calcbytes", "screen" + m, withbyte(pick | 1, s));

    // What a PC sends: a variable (header, acknowledge, data, end), and a screen request.
    bytes x = packet(pcid, C_VAR, c.vars[0].hdr);
    append(x, packet(pcid, C_ACK));
    append(x, packet(pcid, C_DATA, c.vars[0].data));
    append(x, packet(pcid, C_EOT));
    put("vcalc", "send" + m, withbyte(model == 85 ? 0 : 1, x));
    put("vcalc", "screen" + m, withbyte(model == 85 ? 0 : 1, packet(pcid, C_SCR)));
  }

  auto text = [](const char *s) { return bytes(s, s + strlen(s)); };
  put("keydecode", "keys", text("a\r\x1b[A\x1bOB\x1b[15~\x1b[1;5A\x1bq\xc3\xa9\xe2\x96\x88\x7f\x1b"));
  put("keydecode", "csi", text("\x1b[\x1b[12\x1b[?25h\x1bO"));
  init();
  put("markup", "status1", text(def_sl1));
  put("markup", "status2", text(def_sl2));
  put("markup", "box", text(" \n   |14\xC9\x1C-\xCD\x25\xBB\r\n\x1D\x1Fx|31y|99\a\b"));

  bytes cable(CABLE_SIZE, 0);
  put("cablefile", "new", cable);
  cablelayout l{};
  l.magic = CABLE_MAGIC, l.version = CABLE_VERSION, l.lines = 0x305, l.seq = 7;
  l.end[1].pid = 1, l.end[1].wants = WANT_STEP;
  memcpy(cable.data(), &l, sizeof l);
  put("cablefile", "joined", cable);
  return 0;
}
