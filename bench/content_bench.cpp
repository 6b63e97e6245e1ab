// What a file holds, at speed: a 30 KB group of programs of each model decoded into its
// listings (as --show and --export do) and its listings built back into programs (as --build
// does), in bytes a second, and the time for the largest group file, which must be well
// under a second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "data/groupfile.h"
#include "data/tokens.h"
#include "data/values.h"

using clk = std::chrono::steady_clock;

namespace {

// A program of typical lines, repeated up to about n bytes of tokens.
std::vector<uint8_t> programof(const calcmodel &m, size_t n) {
  const std::vector<uint8_t> lines82 = {0x73, 0x30, 0x3F, 0xD6, 0x31, 0x3F, 0x10, 0xAB, 0x82, 0x31, 0x30, 0x30,
                                        0x83, 0x31, 0x37, 0x11, 0x70, 0x31, 0x04, 0x58, 0x3F, 0xCE, 0x58, 0x6D,
                                        0x36, 0x3F, 0xDE, 0x2A, 0x50, 0x52, 0x49, 0x58, 0x29, 0x2A, 0x2B, 0x5D,
                                        0x00, 0x3F, 0xC2, 0x5B, 0x83, 0x5E, 0x10, 0x3F};
  const std::vector<uint8_t> lines85 = {0x44, 0x31, 0x30, 0x30, 0x00, 0x0B, 0x3D, 0x05, 0x6F, 0xE0, 0x4D, 0x00,
                                        0x6F, 0xE1, 0x00, 0x00, 0x4D, 0x00, 0x6F, 0xE7, 0x32, 0x01, 0x78, 0x6F,
                                        0xE9, 0x2D, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0x6F, 0xAA, 0x10, 0x35,
                                        0x78, 0x79, 0x7A, 0x70, 0x42, 0x11, 0x6F};
  const std::vector<uint8_t> &l = &m == &TI82 ? lines82 : lines85;
  std::vector<uint8_t> p;
  while (p.size() + l.size() <= n) p.insert(p.end(), l.begin(), l.end());
  return p;
}

// A group of programs of about total bytes, each at most 5 KB.
std::vector<grouprec> groupof(const calcmodel &m, size_t total) {
  std::vector<grouprec> recs;
  for (size_t done = 0, k = 0; done + 64 < total; k++) {
    std::vector<uint8_t> t = programof(m, std::min<size_t>(5000, total - done - 32));
    std::vector<uint8_t> data = {static_cast<uint8_t>(t.size()), static_cast<uint8_t>(t.size() >> 8)};
    data.insert(data.end(), t.begin(), t.end());
    std::string name = "P" + std::to_string(k);
    grouprec r{grouprec::VARIABLE, varheader(m, static_cast<uint16_t>(data.size()), m.progtype, {name.begin(), name.end()}), {data}};
    done += 4 + r.hdr.size() + data.size();
    recs.push_back(std::move(r));
  }
  return recs;
}

struct timing {
  double decode, build; // seconds
  size_t bytes;
  bool exact;
};

timing measure(const calcmodel &m, size_t total, int rounds) {
  std::vector<uint8_t> file = groupbytes(m, groupof(m, total));
  timing t{0, 0, file.size(), true};
  std::vector<std::string> listings;
  auto t0 = clk::now();
  for (int r = 0; r < rounds; r++) {
    listings.clear();
    fileload f = loadfile(file.data(), file.size());
    for (const grouprec &g : f.recs) listings.push_back(viewvariable(m, g.hdr, g.parts[0], spelling::UNICODE).text);
  }
  auto t1 = clk::now();
  fileload f = loadfile(file.data(), file.size());
  for (int r = 0; r < rounds; r++)
    for (size_t i = 0; i < listings.size(); i++) {
      tokenized k = tokenize(m, listings[i]);
      const std::vector<uint8_t> &d = f.recs[i].parts[0];
      t.exact &= k.ok && std::equal(k.bytes.begin(), k.bytes.end(), d.begin() + 2, d.end()) && k.bytes.size() + 2 == d.size();
    }
  auto t2 = clk::now();
  t.decode = std::chrono::duration<double>(t1 - t0).count() / rounds;
  t.build = std::chrono::duration<double>(t2 - t1).count() / rounds;
  return t;
}

} // namespace

int main() {
  int status = 0;
  printf("content_bench: a group of programs decoded into listings and built back\n");
  printf("%-6s %-10s %14s %14s %s\n", "model", "file", "decode", "build", "exact");
  for (const calcmodel *m : calcmodels)
    for (size_t total : {size_t{30000}, size_t{64000}}) {
      timing t = measure(*m, total, total < 40000 ? 20 : 3);
      printf("%-6s %7zu B %10.1f MB/s %10.1f MB/s %s   (%.1f ms + %.1f ms)\n", m->title, t.bytes,
             t.bytes / t.decode / 1e6, t.bytes / t.build / 1e6, t.exact ? "yes" : "NO", t.decode * 1e3, t.build * 1e3);
      if (!t.exact) status = 1;
      if (total > 40000 && t.decode + t.build > 0.25) {
        printf("content_bench: the largest file takes %.2f s, not well under a second\n", t.decode + t.build);
        status = 1;
      }
    }
  return status;
}
