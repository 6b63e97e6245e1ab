// Test helpers: builders that append packet records to a transfer buffer the way a
// transfer leaves them (a link's h and hl, or any buffer with members h and hl), the one
// builder of group files (through the program's writer, with the faults a hostile file has),
// a reader of whole files, and a scratch directory to save into.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "data/groupfile.h"
#include "protocol.h"

namespace recs {

using bytes = std::vector<uint8_t>;

// Appends a record at b.hl to b.h (id, command, length field, payload) and returns its
// offset; b is a link (tilink) or any buffer with members h and hl. The length field is the
// payload's size unless lenfield gives another value (for records whose field disagrees with
// what is stored, as a break or a calculator's quirk leaves them).
template <class B> uint16_t put(B &b, uint8_t id, uint8_t cmd, const bytes &payload = {}, int lenfield = -1) {
  uint16_t at = static_cast<uint16_t>(b.hl);
  uint16_t len = lenfield < 0 ? static_cast<uint16_t>(payload.size()) : static_cast<uint16_t>(lenfield);
  b.h[at] = id;
  b.h[at + 1] = cmd;
  b.h[at + 2] = static_cast<uint8_t>(len);
  b.h[at + 3] = static_cast<uint8_t>(len >> 8);
  if (!payload.empty()) memcpy(b.h + at + 4, payload.data(), payload.size());
  b.hl = static_cast<std::remove_reference_t<decltype(b.hl)>>(at + 4 + payload.size());
  return at;
}

template <class B> uint16_t ack(B &b, uint8_t id, int lenfield = 0) { return put(b, id, C_ACK, {}, lenfield); }
template <class B> uint16_t cts(B &b, uint8_t id) { return put(b, id, C_CTS); }
template <class B> uint16_t eot(B &b, uint8_t id) { return put(b, id, C_EOT); }
template <class B> uint16_t data(B &b, uint8_t id, const bytes &d) { return put(b, id, C_DATA, d); }

// The payload of a variable header in the layout of the model the id names: size, type,
// then a length byte and the name (TI-85), or the name in 8 bytes padded with zeros (TI-82).
inline bytes varpayload(uint8_t id, uint16_t size, uint8_t type, const std::string &name) {
  bytes p = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), type};
  if ((id & 0x7F) == 5) {
    p.push_back(static_cast<uint8_t>(name.size()));
    p.insert(p.end(), name.begin(), name.end());
  } else {
    bytes n(8, 0);
    memcpy(n.data(), name.data(), name.size() < 8 ? name.size() : 8);
    p.insert(p.end(), n.begin(), n.end());
  }
  return p;
}

template <class B> uint16_t var(B &b, uint8_t id, uint16_t size, uint8_t type, const std::string &name) {
  return put(b, id, C_VAR, varpayload(id, size, type, name));
}

// A backup header: the first part's length, the backup type, the other two parts'
// lengths and the memory address.
template <class B> uint16_t backup(B &b, uint8_t id, uint16_t len1, uint16_t len2, uint16_t len3, uint16_t addr) {
  uint8_t type = (id & 0x7F) == 5 ? 0x1D : 0x0F;
  return put(b, id, C_VAR,
             {static_cast<uint8_t>(len1), static_cast<uint8_t>(len1 >> 8), type, static_cast<uint8_t>(len2),
              static_cast<uint8_t>(len2 >> 8), static_cast<uint8_t>(len3), static_cast<uint8_t>(len3 >> 8),
              static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8)});
}

// One variable as a calculator sends it: header, acknowledge of the PC's clear to send,
// data packet, acknowledge. Returns the header's offset.
template <class B> uint16_t variable(B &b, uint8_t id, uint8_t type, const std::string &name, const bytes &d) {
  uint16_t at = var(b, id, static_cast<uint16_t>(d.size()), type, name);
  ack(b, id);
  data(b, id, d);
  ack(b, id);
  return at;
}

// ---- group files ----------------------------------------------------------------------

// A data section: each payload as a chunk (its length word, then the payload).
inline bytes section(const std::vector<bytes> &payloads) {
  bytes s;
  for (const bytes &p : payloads) {
    s.push_back(static_cast<uint8_t>(p.size()));
    s.push_back(static_cast<uint8_t>(p.size() >> 8));
    s.insert(s.end(), p.begin(), p.end());
  }
  return s;
}

// A group file with this model code around the section: the head of the model the code names
// (any code but the TI-85's names the TI-82) with the code in its place, the data length (the
// section's size unless datalen gives another), the section and its checksum.
inline bytes groupfile(uint8_t code, const bytes &sect, int datalen = -1) {
  bytes f = groupbytes(code == TI85.filecode ? TI85 : TI82, sect);
  f[9] = code;
  if (datalen >= 0) {
    f[GROUPHEAD] = static_cast<uint8_t>(datalen);
    f[GROUPHEAD + 1] = static_cast<uint8_t>(datalen >> 8);
  }
  return f;
}

// A group file of one variable of the model (its machine id: 5 or 2, or the calculator's).
inline bytes groupfile(uint8_t id, const std::string &name, uint8_t type, const bytes &d) {
  const calcmodel &m = modelofid(id) == &TI82 ? TI82 : TI85;
  return groupfile(m.filecode, section({varpayload(id, static_cast<uint16_t>(d.size()), type, name), d}));
}

// n bytes counting up from first (wrapping), as recognisable contents.
inline bytes pattern(size_t n, uint8_t first = 0) {
  bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

inline bytes readall(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeall(const std::string &path, const bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline uint16_t word(const bytes &b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }

// A fresh directory that is the current one while the object lives; removed afterwards.
struct scratchdir {
  std::string path, old;
  scratchdir() {
    char *cwd = getcwd(nullptr, 0);
    old = cwd ? cwd : "/";
    free(cwd);
    std::string t = (std::filesystem::temp_directory_path() / "marqil.XXXXXX").string();
    path = mkdtemp(t.data()) ? t : "";
    if (!path.empty() && chdir(path.c_str()) != 0) path.clear();
  }
  ~scratchdir() {
    if (chdir(old.c_str()) != 0) { /* the old directory went away: stay where we are */ }
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  scratchdir(const scratchdir &) = delete;
  scratchdir &operator=(const scratchdir &) = delete;
  // Names in the directory, hidden ones included.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(path, ec)) v.push_back(e.path().filename().string());
    return v;
  }
};

} // namespace recs
