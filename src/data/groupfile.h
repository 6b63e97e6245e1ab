// Group files: a 53-byte head (a model's signature, 1A, its model code, 00, a 42-byte
// comment), the length of the data, the data as chunks (each a length word and its bytes: a
// variable's header and then its data, or a backup's header and its three parts) and the
// checksum of the data. The one reader turns a file's bytes into records, the one writer
// turns records into a file's bytes; savefile writes the records of the transfer buffer.
//
//   grouphead       the head of a file of a model
//   groupbytes      a whole file of records
//   readgroup       X and --send: the records to send, or the refusal with its message, and
//                   whether the checksum after the data matches it
//   loadgroup       --sim-load: the variables, backups or screen that fill a virtual calculator
//   loadfile        --show, --export: the same of a file of either model, its checksum checked
//   varheader       a variable header of a model; headername the name bytes one holds
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol.h"
#include "data/records.h"
#include "data/sink.h"

enum : size_t {
  GROUPHEAD = 53,    // the head; the data length word follows it
  GROUPCOMMENT = 42, // the comment at the head's end
  // The largest group file: its head, the data length word, 65,535 bytes of data, the checksum.
  GROUPMAX = GROUPHEAD + 2 + 0xFFFF + 2,
};

// The comment a file's head carries: the one of a group, or that of a screen dump.
enum groupcomment { COMMENT_GROUP, COMMENT_SCREEN };
void grouphead(uint8_t head[GROUPHEAD], const calcmodel &m, groupcomment c);

// A variable or a backup as a file holds it and the link carries it: the data of its header
// packet, then the data of its data packets (a variable's one part, a backup's three).
struct grouprec {
  enum kind { VARIABLE, BACKUP } kind = VARIABLE;
  std::vector<uint8_t> hdr;
  std::vector<std::vector<uint8_t>> parts;
};
// A header of this model whose type byte (its third byte) is the model's backup type.
bool backupheader(const std::vector<uint8_t> &hdr, const calcmodel &m);

// A whole group file of the model: the head, the records' chunks and their checksum.
std::vector<uint8_t> groupbytes(const calcmodel &m, const std::vector<grouprec> &recs,
                                groupcomment c = COMMENT_GROUP);
// The same around data that is given as it stands (a section of chunks, as they follow the
// data length word), whose length word and checksum are computed from it.
std::vector<uint8_t> groupbytes(const calcmodel &m, const std::vector<uint8_t> &section,
                                groupcomment c = COMMENT_GROUP);

// What X (and --send) reads from a group file. The model code decides the model (any code
// but the TI-85's is the TI-82); the chunks are read as far as the data length says, a tail of
// 12 bytes or less where a variable would begin being no whole variable and left unread.
struct groupread {
  enum outcome { READ, BADFILE, TOOBIG } how = BADFILE;
  std::string message;           // BADFILE, TOOBIG: the one line that tells the user why
  const calcmodel *model = nullptr; // once the head was read
  bool haslength = false;        // the data length word was read ...
  uint16_t datalen = 0;          // ... and says this
  // READ: the records to send. Otherwise those read before the refusal, the last perhaps
  // without all its parts.
  std::vector<grouprec> recs;
  bool backup = false;           // a backup is among them
  // READ: the checksum after the data (the sum of every byte the data length counts, the
  // tail left unread included) matches it (SUMOK), does not (SUMBAD), or the file ends
  // before it (SUMMISSING). A screen dump (its comment and its data length, one screen's
  // chunk, say it is one) has none by its format: one that ends with its data is SUMOK.
  // A file refused: SUMOK, unlooked at.
  enum sumcheck { SUMOK, SUMBAD, SUMMISSING } sum = SUMOK;
  // The transfer buffer the records become: a chunk is a record of 4 + its length bytes,
  // and the end of transmission takes 4 more after the last.
  size_t chainbytes() const;
};
// name is how the messages call the file; room the bytes the chain of records may take.
groupread readgroup(const uint8_t *p, size_t n, const std::string &name, size_t room);
// The same from a stream, of which at most a group file's largest size is read.
groupread readgroup(FILE *f, const std::string &name, size_t room);

// What --sim-load reads from a group file for a virtual calculator of the model: every chunk
// must lie whole inside the data. A file of just one chunk of the model's screen size is a
// screen dump.
struct groupload {
  std::string why;               // empty: it was read; else why not, in a few words
  bool isscreen = false;
  std::vector<uint8_t> screen;   // a screen dump's bitmap
  std::vector<grouprec> recs;    // otherwise its variables and backups, in the file's order
};
groupload loadgroup(const uint8_t *p, size_t n, const calcmodel &m);

// A group file, a single variable, a backup or a screen dump of either model, read as
// loadgroup reads it: the model from its head's signature and model code (a head that names
// neither is no file of these calculators), its checksum checked. A file that ends before its
// checksum is refused, but for a screen dump as S writes it: the screen dump's comment, a data
// length of one chunk of exactly the model's screen, that chunk, and nothing after it.
struct fileload : groupload {
  const calcmodel *model = nullptr; // once the head was read
  bool badsum = false;              // read, but the checksum does not match the data
  bool nosum = false;               // a screen dump with no checksum: none to check
  size_t trailing = 0;              // bytes after the checksum
};
fileload loadfile(const uint8_t *p, size_t n);

// The data of a variable header of the model: the data's size, the type byte and the name
// (TI-85: a length byte and the name; TI-82: the name padded to 8 bytes with zeros).
std::vector<uint8_t> varheader(const calcmodel &m, uint16_t size, uint8_t type, const std::vector<uint8_t> &name);
// The name bytes such a header holds (TI-82: up to the first zero), as far as it holds them.
std::vector<uint8_t> headername(const calcmodel &m, const std::vector<uint8_t> &hdr);

// ---- the writer of a transfer buffer ----------------------------------------------------------
// What savefile writes: every record of the transfer (R, B, --recv, --batch), the screen's one
// data record (S, --screen), or one variable (V).
enum { SAVE_ALL = 0, SAVE_SCREEN = 1, SAVE_VAR = 2 };
// The records of b from off on, of the model whose PC id is ctype, as a group file written to
// out; returns what the user is told about it (" Transfer incomplete: ... \r\n"), perhaps "".
std::string savefile(bytesink &out, const recbuf &b, uint8_t ctype, int mode, size_t off);
