// The group file's reader and writer (groupfile.h), and the writer of the records held in
// a transfer buffer.
#include "data/groupfile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "data/data.h"

namespace {

const char *const comments[] = {
    "Comment 42 chars                         .", // COMMENT_GROUP
    "Screen dump                              .", // COMMENT_SCREEN
};
static_assert(sizeof "Comment 42 chars                         ." == GROUPCOMMENT + 1 &&
              sizeof "Screen dump                              ." == GROUPCOMMENT + 1);

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void putle16(std::vector<uint8_t> &v, size_t w) {
  v.push_back(static_cast<uint8_t>(w));
  v.push_back(static_cast<uint8_t>(w >> 8));
}

// The checksum of a data section: the sum of its bytes, in 16 bits.
uint16_t datasum(const uint8_t *p, size_t n) {
  uint16_t sum = 0;
  for (size_t i = 0; i < n; i++) sum = static_cast<uint16_t>(sum + p[i]);
  return sum;
}

// Whether the file (n bytes) is a screen dump as S writes it, which has no checksum by its
// format: its comment says it is one, its data is the one chunk of the model's screen, and the
// file ends with that chunk.
bool nosumscreen(const uint8_t *p, size_t n, const calcmodel &m) {
  return n == GROUPHEAD + 2 + m.screenbytes() + 2 && memcmp(p + 11, comments[COMMENT_SCREEN], GROUPCOMMENT) == 0 &&
         le16(p + GROUPHEAD) == m.screenbytes() + 2 && le16(p + GROUPHEAD + 2) == m.screenbytes();
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

} // namespace

// ---- the head and the writer --------------------------------------------------------------

void grouphead(uint8_t head[GROUPHEAD], const calcmodel &m, groupcomment c) {
  memcpy(head, m.signature, 8);
  head[8] = 0x1A;
  head[9] = m.filecode;
  head[10] = 0;
  memcpy(head + 11, comments[c], GROUPCOMMENT);
}

bool backupheader(const std::vector<uint8_t> &hdr, const calcmodel &m) {
  return hdr.size() >= 3 && hdr[2] == m.backuptype;
}

std::vector<uint8_t> groupbytes(const calcmodel &m, const std::vector<uint8_t> &section, groupcomment c) {
  std::vector<uint8_t> f(GROUPHEAD);
  grouphead(f.data(), m, c);
  putle16(f, section.size());
  f.insert(f.end(), section.begin(), section.end());
  putle16(f, datasum(section.data(), section.size()));
  return f;
}

std::vector<uint8_t> groupbytes(const calcmodel &m, const std::vector<grouprec> &recs, groupcomment c) {
  std::vector<uint8_t> section;
  auto chunk = [&](const std::vector<uint8_t> &b) {
    putle16(section, b.size());
    section.insert(section.end(), b.begin(), b.end());
  };
  for (const grouprec &r : recs) {
    chunk(r.hdr);
    for (const std::vector<uint8_t> &p : r.parts) chunk(p);
  }
  return groupbytes(m, section, c);
}

// ---- the reader of X ------------------------------------------------------------------------

size_t groupread::chainbytes() const {
  size_t n = 4;
  for (const grouprec &r : recs) {
    n += 4 + r.hdr.size();
    for (const std::vector<uint8_t> &p : r.parts) n += 4 + p.size();
  }
  return n;
}

groupread readgroup(const uint8_t *p, size_t n, const std::string &name, size_t room) {
  groupread g;
  const char *nm = name.c_str();
  auto refuse = [&](groupread::outcome how, std::string why) {
    g.how = how;
    g.message = std::move(why);
    return g;
  };
  if (n < GROUPHEAD) return refuse(groupread::BADFILE, format(" File %s ends inside its head: not a group file. \r\n", nm));
  g.model = p[9] == TI85.filecode ? &TI85 : &TI82;
  if (n < GROUPHEAD + 2) return refuse(groupread::BADFILE, format(" File %s ends before its data length. \r\n", nm));
  uint16_t remain = le16(p + GROUPHEAD);
  g.haslength = true;
  g.datalen = remain;

  size_t at = GROUPHEAD + 2; // the next byte of the file
  size_t off = 0;            // where the next record would begin in the chain
  int owed = 0;              // data chunks still owed to the last header
  for (;;) {
    // Where a variable begins, 12 bytes or less cannot hold a whole one (a header chunk and
    // its data chunk): what is left is not read. A data chunk still owed to the variable
    // before is always read, as long as its length word can be.
    if (owed == 0 ? remain <= 12 : remain < 2) break;
    // A record needs its head and data, and the end record its four head bytes after it.
    if (off + 4 + 4 > room) return refuse(groupread::TOOBIG, format(" File %s does not fit the transfer buffer. \r\n", nm));
    if (n - at < 2) return refuse(groupread::BADFILE, format(" File %s ends inside a chunk's length. \r\n", nm));
    size_t len = le16(p + at);
    at += 2;
    if (len + 2 > remain) return refuse(groupread::BADFILE, format("err:fsize %d", static_cast<int16_t>(remain)));
    if (off + 4 + len + 4 > room) return refuse(groupread::TOOBIG, format(" File %s does not fit the transfer buffer. \r\n", nm));
    remain = static_cast<uint16_t>(remain - (len + 2));
    if (n - at < len) return refuse(groupread::BADFILE, "err:nodata");
    std::vector<uint8_t> chunk(p + at, p + at + len);
    at += len;
    if (owed == 0) {
      grouprec r;
      r.hdr = std::move(chunk);
      if (backupheader(r.hdr, *g.model)) {
        r.kind = grouprec::BACKUP;
        owed = 3;
        g.backup = true;
      } else {
        owed = 1;
      }
      g.recs.push_back(std::move(r));
    } else {
      g.recs.back().parts.push_back(std::move(chunk));
      owed--;
    }
    off += 4 + len;
  }
  // Sending the header alone would leave the calculator waiting for data that never comes.
  if (owed)
    return refuse(groupread::BADFILE,
                  format(" File %s ends before the data of its last variable: nothing sent. \r\n", nm));
  g.how = groupread::READ;
  // The checksum follows the data, whose tail may have been left unread.
  size_t end = GROUPHEAD + 2 + size_t{g.datalen};
  if (n >= end + 2)
    g.sum = datasum(p + GROUPHEAD + 2, g.datalen) == le16(p + end) ? groupread::SUMOK : groupread::SUMBAD;
  else if (!nosumscreen(p, n, *g.model))
    g.sum = groupread::SUMMISSING;
  return g;
}

groupread readgroup(FILE *f, const std::string &name, size_t room) {
  std::vector<uint8_t> b;
  uint8_t buf[4096];
  while (b.size() < GROUPMAX) {
    size_t want = GROUPMAX - b.size() < sizeof buf ? GROUPMAX - b.size() : sizeof buf;
    size_t got = fread(buf, 1, want, f);
    b.insert(b.end(), buf, buf + got);
    if (got < want) break;
  }
  return readgroup(b.data(), b.size(), name, room);
}

// ---- the reader of --sim-load ---------------------------------------------------------------

groupload loadgroup(const uint8_t *p, size_t n, const calcmodel &m) {
  groupload g;
  auto bad = [&](const char *why) {
    g.why = why;
    return g;
  };
  if (n < GROUPHEAD + 2) return bad("too short for a group file");
  const calcmodel &theirs = p[9] == TI85.filecode ? TI85 : TI82;
  if (&theirs != &m) {
    g.why = std::string("it holds ") + theirs.title + " data, this is a " + m.title;
    return g;
  }
  size_t len = le16(p + GROUPHEAD);
  size_t end = GROUPHEAD + 2 + len;
  if (end > n) return bad("the file ends inside its data");

  std::vector<std::vector<uint8_t>> chunks;
  for (size_t at = GROUPHEAD + 2; at < end;) {
    if (end - at < 2) return bad("a chunk's length runs past the data");
    size_t l = le16(p + at);
    if (l > end - at - 2) return bad("a chunk runs past the data");
    chunks.emplace_back(p + at + 2, p + at + 2 + l);
    at += 2 + l;
  }
  // A screen dump holds just the screen's bitmap.
  if (chunks.size() == 1 && chunks[0].size() == m.screenbytes()) {
    g.isscreen = true;
    g.screen = std::move(chunks[0]);
    return g;
  }
  for (size_t i = 0; i < chunks.size();) {
    const std::vector<uint8_t> &hd = chunks[i];
    if (backupheader(hd, m)) {
      if (hd.size() < 9) return bad("a backup header is too short");
      if (chunks.size() - i < 4) return bad("a backup lacks its data");
      g.recs.push_back({grouprec::BACKUP, hd, {chunks[i + 1], chunks[i + 2], chunks[i + 3]}});
      i += 4;
      continue;
    }
    if (hd.size() < m.minheader || (m.names == NAME_COUNTED && hd.size() < 4u + hd[3]))
      return bad("a variable header is too short");
    if (chunks.size() - i < 2) return bad("a variable lacks its data");
    g.recs.push_back({grouprec::VARIABLE, hd, {chunks[i + 1]}});
    i += 2;
  }
  return g;
}

fileload loadfile(const uint8_t *p, size_t n) {
  fileload f;
  if (n < GROUPHEAD + 2) {
    f.why = "too short for a group file";
    return f;
  }
  for (const calcmodel *m : calcmodels)
    if (memcmp(p, m->signature, 8) == 0 && p[8] == 0x1A && p[9] == m->filecode) f.model = m;
  if (!f.model) {
    f.why = "not a group file of a TI-82 or TI-85 (its head names neither)";
    return f;
  }
  static_cast<groupload &>(f) = loadgroup(p, n, *f.model);
  if (!f.why.empty()) return f;
  size_t end = GROUPHEAD + 2 + le16(p + GROUPHEAD);
  if (nosumscreen(p, n, *f.model)) {
    f.nosum = true;
    return f;
  }
  if (n - end < 2) {
    f.why = "the file ends before its checksum";
    return f;
  }
  f.badsum = datasum(p + GROUPHEAD + 2, end - GROUPHEAD - 2) != le16(p + end);
  f.trailing = n - end - 2;
  return f;
}

std::vector<uint8_t> varheader(const calcmodel &m, uint16_t size, uint8_t type, const std::vector<uint8_t> &name) {
  std::vector<uint8_t> hd = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), type};
  if (m.names == NAME_COUNTED) {
    hd.push_back(static_cast<uint8_t>(name.size()));
    hd.insert(hd.end(), name.begin(), name.end());
  } else {
    for (size_t i = 0; i < 8; i++) hd.push_back(i < name.size() ? name[i] : 0);
  }
  return hd;
}

std::vector<uint8_t> headername(const calcmodel &m, const std::vector<uint8_t> &hd) {
  if (m.names == NAME_COUNTED) {
    if (hd.size() < 4) return {};
    size_t k = std::min<size_t>(hd[3], hd.size() - 4);
    return std::vector<uint8_t>(hd.begin() + 4, hd.begin() + 4 + static_cast<long>(k));
  }
  std::vector<uint8_t> nm;
  for (size_t i = 3; i < hd.size() && i < 11 && hd[i]; i++) nm.push_back(hd[i]);
  return nm;
}

// ---- the writer of the transfer buffer ------------------------------------------------------

static void putword(bytesink &out, unsigned w) {
  uint8_t b[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
  out.write(b, 2);
}

// One line of what savefile tells the user, as printf would format it.
static void tell(std::string &said, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void tell(std::string &said, const char *fmt, ...) {
  char line[96];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  said += line;
}

std::string savefile(bytesink &out, const recbuf &b, uint8_t ctype, int mode, size_t off) {
  std::string said;
  uint16_t sum = 0, written = 0;
  bool backup = false;

  const calcmodel *fm = nullptr;
  for (const calcmodel *m : calcmodels)
    if (m->pcid == ctype) fm = m;
  if (!fm) {
    // ctype only ever holds a known model; a file must never name another.
    tell(said, " No group file for model %d. \r\n", ctype);
    return said;
  }
  uint8_t head[GROUPHEAD];
  grouphead(head, *fm, mode == SAVE_SCREEN ? COMMENT_SCREEN : COMMENT_GROUP);
  out.write(head, sizeof head);

  if (mode == SAVE_SCREEN) putword(out, fm->screenbytes() + 2); // the screen's chunk: its length word and bitmap
  else putword(out, b.len(off)); // a placeholder, patched below

  // Only bytes below the fill level (and inside the buffer) are ever read: a record that does
  // not lie wholly below it, such as the partial record a break leaves, ends the walk.
  size_t limit = b.limit();
  for (;;) {
    if (off >= limit) {
      // A backup has no end of transmission; anything else lacks its end.
      if (!backup) tell(said, " Transfer incomplete: the buffer ends at %04X. \r\n", static_cast<unsigned>(off));
      break;
    }
    recview v = b.view(off);
    uint8_t id = v.id();
    if (v.pcid() != ctype) {
      if (!backup) tell(said, "Dataerror %2x at %04X", id, static_cast<unsigned>(off));
      break;
    }
    if (off + 4 > limit) {
      tell(said, " Transfer incomplete: partial record at %04X. \r\n", static_cast<unsigned>(off));
      break;
    }
    uint8_t cmd = v.cmd();
    if (cmd == C_EOT) break;
    if (cmd == C_VAR || cmd == C_DATA) {
      size_t len = v.len();
      if (off + 4 + len > limit) {
        tell(said, " Transfer incomplete: partial record at %04X. \r\n", static_cast<unsigned>(off));
        break;
      }
      if (cmd == C_VAR && off + 6 < limit && v.type() == fm->backuptype) {
        backup = true;
        mode = SAVE_ALL;
      }
      // The chunk, its length word and data, lies wholly below the limit, inside the buffer.
      written = static_cast<uint16_t>(written + out.write(b.h + off + 2, len + 2));
      if (mode == SAVE_SCREEN) return said; // the preset length stands, and no checksum follows
      for (size_t i = 0; i < len + 2; i++) sum = static_cast<uint16_t>(sum + b.byte(off + 2 + i));
      if (cmd == C_DATA && mode == SAVE_VAR) break;
    }
    off = b.next(static_cast<uint32_t>(off));
  }
  putword(out, sum);
  if (out.seek(GROUPHEAD)) putword(out, written);
  return said;
}
