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
#include "data/groupfile.h"
#include "output.h"
#include "vcalc/vcalc.h"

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

// The records of the first n variables, and of a backup made from them all.
std::vector<grouprec> varrecs(const vcalc &c, size_t n) {
  std::vector<grouprec> r;
  for (size_t i = 0; i < c.vars.size() && i < n; i++) r.push_back({grouprec::VARIABLE, c.vars[i].hdr, {c.vars[i].data}});
  return r;
}

std::vector<grouprec> backuprecs(const vcalc &c) {
  vbackup b = c.makebackup();
  return {{grouprec::BACKUP, b.hdr, {b.part[0], b.part[1], b.part[2]}}};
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
  for (const calcmodel *cm : {&TI85, &TI82}) {
    const int model = cm->number;
    vcalc c(model);
    std::string m = std::to_string(model);
    uint8_t calcid = cm->calcid, pcid = cm->pcid;
    uint8_t pick = cm == &TI85 ? 0 : 2;     // the calcbytes target's protocol bit
    uint8_t loadbit = cm == &TI85 ? 0 : 1;  // the simload and vcalc targets' model bit

    bytes group = groupbytes(*cm, varrecs(c, 2)), one = groupbytes(*cm, varrecs(c, 1));
    bytes backup = groupbytes(*cm, backuprecs(c));
    put("xmit", "group" + m, group);
    put("xmit", "one" + m, one);
    put("xmit", "backup" + m, backup);
    put("simload", "group" + m, withbyte(loadbit, group));
    put("simload", "backup" + m, withbyte(loadbit, backup));
    put("simload", "screen" + m, withbyte(loadbit, groupbytes(*cm, {grouprec{grouprec::VARIABLE, c.screen, {}}})));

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
    put("vcalc", "send" + m, withbyte(loadbit, x));
    put("vcalc", "screen" + m, withbyte(loadbit, packet(pcid, C_SCR)));

    // values: each demo variable (its header's length, header, data), the screen, a backup
    // (its header, then its parts, the first two after their length words).
    const uint8_t vmodel = cm == &TI85 ? 0 : 1; // the values target's model bit; bits 2-3 the view
    for (size_t i = 0; i < c.vars.size(); i++) {
      bytes v{vmodel, static_cast<uint8_t>(c.vars[i].hdr.size())};
      append(v, c.vars[i].hdr);
      append(v, c.vars[i].data);
      put("values", "var" + m + "-" + std::to_string(i), v);
    }
    put("values", "screen" + m, withbyte(static_cast<uint8_t>(vmodel | 1 << 2), withbyte(0, c.screen)));
    vbackup vb = c.makebackup();
    bytes bk{static_cast<uint8_t>(vmodel | 2 << 2), 3};
    append(bk, vb.hdr);
    for (int i = 0; i < 3; i++) {
      if (i < 2) append(bk, {static_cast<uint8_t>(vb.part[i].size()), static_cast<uint8_t>(vb.part[i].size() >> 8)});
      append(bk, vb.part[i]);
    }
    put("values", "backup" + m, bk);
  }

  auto text = [](const char *s) { return bytes(s, s + strlen(s)); };
  put("keydecode", "keys", text("a\r\x1b[A\x1bOB\x1b[15~\x1b[1;5A\x1bq\xc3\xa9\xe2\x96\x88\x7f\x1b"));
  put("keydecode", "csi", text("\x1b[\x1b[12\x1b[?25h\x1bO"));
  put("markup", "status1", text(def_sl1));
  put("markup", "status2", text(def_sl2));
  put("markup", "box", text(" \n   |14\xC9\x1C-\xCD\x25\xBB\r\n\x1D\x1Fx|31y|99\a\b"));

  // The tokenizer: TI-85 and TI-82 program bytes (first byte 0 and 1), and listings in
  // both spellings (2, 3, 6).
  put("tokenize", "prog85", withbyte(0, bytes{0xE0, 0x4D, 0x00, 0x6F, 0xE1, 0x00, 0x0D, 0x4D, 0x00, 0x6F, 0x4C, 0x10,
                                              0x44, 0x31, 0x00, 0x2F, 0x2D, 0x78, 0x79, 0x7A, 0x00, 0x2F, 0x35, 0x78,
                                              0x79, 0x7A, 0x11, 0x6F, 0xAA, 0x10, 0x32, 0x01, 0x78, 0x70, 0x42, 0x11,
                                              0x6F, 0x3D, 0x05, 0x0B, 0x3C, 0x03, 0x41, 0x6E, 0x73}));
  put("tokenize", "plain85", withbyte(0, bytes{0x00, 0x55, 0x28, 0x54, 0x29, 0x1C, 0x31, 0x2F, 0x32, 0xD6, 0x41}));
  put("tokenize", "prog82", withbyte(1, bytes{0xDE, 0x2A, 0x41, 0x58, 0x0D, 0x70, 0x42, 0x2A, 0x3F, 0xDC, 0x2A, 0x41,
                                              0x6A, 0xAF, 0x29, 0x2A, 0x2B, 0x41, 0x3F, 0x5D, 0x00, 0x04, 0x5E, 0x10}));
  put("tokenize", "text85", withbyte(2, text("Lbl M\nMenu(1,\"xyz\",xyz)\nsin (x*pi)/Ans->yMin\n1.5|E~3+10^2:Goto M")));
  put("tokenize", "text85u", withbyte(6, text("Disp \"é\\\\\"\nxMin≤θStep:Σx²→A B\n\\x00")));
  put("tokenize", "text82", withbyte(3, text("Disp \"L1\",L1\nIf X<=6\nThen\nsqrt(~B)->X\nprgmPOLY:Y1T")));

  bytes cable(CABLE_SIZE, 0);
  put("cablefile", "new", cable);
  cablelayout l{};
  l.magic = CABLE_MAGIC, l.version = CABLE_VERSION, l.lines = 0x305, l.seq = 7;
  l.end[1].pid = 1, l.wants[1] = WANT_STEP;
  memcpy(cable.data(), &l, sizeof l);
  put("cablefile", "joined", cable);
  return 0;
}
