// The facts of the link protocol as tables: the packet commands (code, name, whether a
// packet of it carries data) and the two calculator models, one row each, with every fact
// that tells them apart. The model in use is one of these rows.
#pragma once
#include <cstddef>
#include <cstdint>

// The PC's transfer buffer holds one transfer's packet records: 33,024 bytes.
enum { HSIZE = 0x8100 };

// ---- packet command codes --------------------------------------------------------------
enum : uint8_t {
  C_VAR = 0x06,  // variable header
  C_CTS = 0x09,  // clear to send
  C_DATA = 0x15, // data packet
  C_SKIP = 0x36, // skip / refuse (calculator to PC)
  C_ACK = 0x56,  // acknowledge
  C_ERR = 0x5A,  // checksum error, please resend (either way)
  C_SCR = 0x6D,  // screen request
  C_EOT = 0x92,  // end of transmission
};

enum : unsigned { MAXDATA = 0x8000 }; // the longest data a packet may announce

// A packet whose checksum fails is answered with "checksum error, please resend" (C_ERR), and
// its sender sends it again: up to this many times in a row. A receive then acknowledges the
// packet and keeps it as it came, counted in badsums; a send gives up.
enum { RESENDS = 3 };

// A calculator gives up an exchange that has made no progress for about 2 s (the virtual
// calculator after exactly 2 s). A steady wait whose lines have been still for half as long
// again, counted from when the wait began or the lines last changed in it, has lost its far
// end: it gave up, or went away. A PC stopped for longer than that sees so at its next sample.
enum : long { CALC_GIVEUP_MS = 2000, FAR_GAVEUP_MS = CALC_GIVEUP_MS * 3 / 2 };

// Who reads a packet's head and must decide whether data follows it. Calculators fill the
// length field of some commands with anything, and each reader has its own rule for which:
enum pktreader : uint8_t {
  READ_PC,     // the PC's receive (gethdr) and every walk of the records in h (recnext)
  READ_CALC,   // the virtual calculator, which also takes the screen request as dataless
  READ_ANSWER, // the PC waiting for an answer (getack): only a header, data or a skip has data
  READERS
};

struct pktcommand {
  uint8_t code;
  const char *name;
  bool data[READERS]; // the length field counts data bytes that follow, for each reader
};
inline constexpr pktcommand pktcommands[] = {
    //                 READ_PC READ_CALC READ_ANSWER
    {C_VAR, "VAR", {true, true, true}},     {C_CTS, "CTS", {false, false, false}},
    {C_DATA, "DATA", {true, true, true}},   {C_SKIP, "SKIP", {true, true, true}},
    {C_ACK, "ACK", {false, false, false}},  {C_ERR, "ERR", {true, true, false}},
    {C_SCR, "SCR", {true, false, false}},   {C_EOT, "EOT", {false, false, false}},
};
// A code of no known command: the PC and the calculator read the data its length announces,
// an answer is taken without any.
inline constexpr bool unknowndata[READERS] = {true, true, false};

inline const pktcommand *pktcommandof(uint8_t code) {
  for (const pktcommand &c : pktcommands)
    if (c.code == code) return &c;
  return nullptr;
}

// Whether a packet of this command carries the data its length field announces, for reader.
inline bool carriesdata(uint8_t code, pktreader reader) {
  const pktcommand *c = pktcommandof(code);
  return c ? c->data[reader] : unknowndata[reader];
}

// Commands whose packets carry no data, whatever their length field says (the PC's rule).
inline bool dataless(uint8_t cmd) { return !carriesdata(cmd, READ_PC); }

// ---- machine ids -----------------------------------------------------------------------
enum : uint8_t { M_PC82 = 0x02, M_PC85 = 0x05, M_TI82 = 0x82, M_TI85 = 0x85 };

// ---- the models ------------------------------------------------------------------------
// How a variable header holds the name: a length byte and that many bytes (TI-85), or
// eight bytes padded with zeros (TI-82).
enum namelayout : uint8_t { NAME_COUNTED, NAME_PADDED };

struct calcmodel {
  int number;             // 85 or 82, as --model, --sim and --calc name it
  uint8_t pcid;           // the PC's machine id, and ctype while the model is in use
  uint8_t calcid;         // the calculator's machine id
  char digit;             // the last digit of "TI-85" / "TI-82" and of the files' ".85g" / ".82g"
  const char *title;      // "TI-85"
  const char *signature;  // the first 8 bytes of a group file
  uint8_t filecode;       // a group file's model code (its byte 9)
  uint8_t backuptype;     // the type byte of a backup's header
  unsigned width, height; // the screen, in pixels
  unsigned rowbytes;      // bytes of a screen row, 8 pixels a byte
  unsigned typebase;      // where the model's type bytes begin in the type-name table (data.h)
  namelayout names;
  unsigned minheader;     // the shortest variable header: size, type, and the length byte or 8 name bytes
  uint8_t progtype;       // the type byte of a program
  // A real number: its flag byte, the exponent field of expbytes bytes (low byte first), which
  // holds the power of ten plus expbias, within -expmax..expmax, and 7 bytes of BCD digits.
  unsigned expbytes;
  unsigned expbias;
  int expmax;
  bool undefinedflag;     // flag bit 4 says "undefined" (statistics results)
  // What the calculator can hold, which --build measures a program and a group against and
  // the virtual calculator its memory by:
  // memory: the bytes free for variables after a reset, data and table entries together, as
  //   the calculator's memory screen reports them (both models have 32 KB of RAM, 8000h to
  //   FFFFh, of which a backup's user memory starts near 8C00h-8D24h: the system area
  //   below it and the stack take the rest); the virtual calculator's default memory.
  // entrybytes: what a variable takes beside its data and its name: its entry in the
  //   variable table (a backup's table shows type, address and name length: 4 bytes), and 2
  //   more, as the virtual calculator counts it, so that what a build lets pass fits.
  // transfer: the most bytes the records of one transfer take (4 bytes of each packet's
  //   head and its data, and the end of transmission): the PC's transfer buffer h (HSIZE,
  //   above), in which --send and X lay a group file out and a receive gathers one.
  long memory;
  unsigned entrybytes;
  unsigned transfer;
  // Where the virtual calculator's user memory starts (the address a backup names).
  unsigned ramstart;
  // The room a variable of data bytes and a name of name bytes takes in memory.
  long room(size_t data, size_t name) const { return long(data + name) + long(entrybytes); }
  unsigned screenbytes() const { return rowbytes * height; }
  unsigned realbytes() const { return 1 + expbytes + 7; }
};

inline constexpr calcmodel TI85{85,     M_PC85, M_TI85, '5', "TI-85", "**TI85**", 0x0C, 0x1D, 128, 64, 16,
                                0,      NAME_COUNTED, 4,   0x12, 2,     0xFC00,     999,  false,
                                28434,  6,     HSIZE, 0x8D24};
inline constexpr calcmodel TI82{82,     M_PC82, M_TI82, '2', "TI-82", "**TI82**", 0x0A, 0x0F, 96, 64, 12,
                                32,     NAME_PADDED,  11,  0x05, 1,     0x80,       99,   true,
                                28734,  6,     HSIZE, 0x9D95};
inline constexpr const calcmodel *calcmodels[] = {&TI82, &TI85};

// The model of a machine id, the PC's or the calculator's (its low 7 bits: 2 or 5); nullptr
// for an id of no known model.
inline const calcmodel *modelofid(uint8_t id) {
  for (const calcmodel *m : calcmodels)
    if (m->pcid == (id & 0x7F)) return m;
  return nullptr;
}
// The model numbered 85 or 82; nullptr for any other number.
inline const calcmodel *modelnumbered(int number) {
  for (const calcmodel *m : calcmodels)
    if (m->number == number) return m;
  return nullptr;
}

// Backup type byte for a model (its PC id: 5 or 2); no type byte is a backup for any other
// model.
inline int backuptype(uint8_t model) {
  const calcmodel *m = model == 2 || model == 5 ? modelofid(model) : nullptr;
  return m ? m->backuptype : -1;
}
