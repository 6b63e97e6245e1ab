// Packets: records taken into h with their checksums and messages, acknowledges, the
// length limit, the traces of what the PC sends, and the reply to a sent record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakeline.h"
#include "console/console.h"
#include "console/headless.h"
#include "link/link.h"
#include "testutil.h"

namespace {

using bytes = std::vector<uint8_t>;

// Builds a packet as it travels on the line: id, command, 16-bit length low byte first, then the
// data and its sum. Data {1, 2, 3} ends in 06 00. With empty data no checksum follows, even if one
// was asked for.
bytes packet(uint8_t id, uint8_t cmd, const bytes &data, int checksum = -1) {
  bytes p = {id, cmd, uint8_t(data.size()), uint8_t(data.size() >> 8)};
  for (uint8_t b : data) p.push_back(b);
  unsigned sum = 0;
  for (uint8_t b : data) sum += b;
  // Any value from 0 up replaces the computed sum, so 0 is itself a wrong checksum a test can ask
  // for; -1 keeps the right one.
  if (checksum >= 0) sum = checksum;
  // The sum is cut to 16 bits. The 0x8000-byte pattern below adds up to 0x3FC000, so 00 C0 is
  // sent.
  if (!data.empty()) p.push_back(sum & 0xFF), p.push_back((sum >> 8) & 0xFF);
  return p;
}

// Members are built in this order: calc has to exist before L is constructed on it, and hd
// outlives both.
struct packettest : ::testing::Test {
  headless hd;
  peerline calc;
  screenlink L{calc};
};

// ---- gethdr -------------------------------------------------------------------------------

struct hdrcase {
  const char *name;
  bytes wire;        // what the calculator sends
  // 0 also stands for a four-byte command whose length field is ignored and for a length that is
  // refused; record, unread and shows tell these apart.
  uint16_t result;   // the data's length gethdr read
  bytes record;      // what lands in h
  size_t unread;     // bytes the calculator sent that gethdr left on the link
  const char *shows; // the console afterwards
};

// Commands 0x56, 0x09 and 0x92 end after four bytes whatever their length field says. Otherwise
// data and checksum are read, but the checksum is not stored, and a mismatch is only reported. A
// length above 0x8000 stops the read after the header and is printed as a signed 16-bit number:
// 0x8001 shows as -32767.
TEST_F(packettest, ReceivedPackets) {
  const bytes three = {0x01, 0x02, 0x03};
  bytes withtail = {0x85, 0x56, 0x02, 0x00, 0xAA, 0xBB};
  const hdrcase cases[] = {
      {"acknowledge", {0x85, 0x56, 0x00, 0x00}, 0, {0x85, 0x56, 0x00, 0x00}, 0,
       " Receiving header from calculator.|"},
      {"acknowledge with a length", withtail, 0, {0x85, 0x56, 0x02, 0x00}, 2,
       " Receiving header from calculator.|"},
      {"clear to send with a length", {0x82, 0x09, 0x05, 0x01, 0x11}, 0, {0x82, 0x09, 0x05, 0x01}, 1,
       " Receiving header from calculator.|"},
      {"end of transmission with a length", {0x85, 0x92, 0xFF, 0xFF, 0x11}, 0, {0x85, 0x92, 0xFF, 0xFF}, 1,
       " Receiving header from calculator.|"},
      {"data packet of length 0 has no checksum", {0x85, 0x15, 0x00, 0x00, 0x33}, 0, {0x85, 0x15, 0x00, 0x00}, 1,
       " Receiving header from calculator.|"},
      {"variable header", packet(0x85, 0x06, three), 3, {0x85, 0x06, 0x03, 0x00, 0x01, 0x02, 0x03}, 0,
       " Receiving header from calculator.|"},
      {"bad checksum is kept", packet(0x85, 0x15, three, 7), 3, {0x85, 0x15, 0x03, 0x00, 0x01, 0x02, 0x03}, 0,
       "chksum error, calc=6, recv=7| Receiving header from calculator.|"},
      {"received checksum shown signed", packet(0x82, 0x15, three, 0xFFFF), 3,
       {0x82, 0x15, 0x03, 0x00, 0x01, 0x02, 0x03}, 0,
       "chksum error, calc=6, recv=-1| Receiving header from calculator.|"},
      {"too long", {0x85, 0x15, 0x01, 0x80, 0x44, 0x55}, 0, {0x85, 0x15, 0x01, 0x80}, 2, "hdrlen too big: -32767|"},
      {"too long, all ones", {0x85, 0x06, 0xFF, 0xFF}, 0, {0x85, 0x06, 0xFF, 0xFF}, 0, "hdrlen too big: -1|"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    conreset();
    // These hide the fixture's calc and L: some cases leave bytes unread, which would otherwise be
    // taken for the start of the next case's packet.
    peerline calc;
    screenlink L(calc);
    calc.tx.assign(c.wire.begin(), c.wire.end());
    L.hl = 10; // gethdr appends where the buffer ends
    // A marker just past the expected record. If the checksum were written behind the data, as 06
    // 00 after {1, 2, 3}, the marker would be gone.
    L.h[10 + c.record.size()] = 0xEE;
    hdrread r = L.gethdr();
    EXPECT_EQ(r.len, c.result);
    EXPECT_EQ(L.hl, 10 + c.record.size());
    EXPECT_EQ(bytes(L.h + 10, L.h + L.hl), c.record);
    EXPECT_EQ(L.h[L.hl], 0xEE);
    EXPECT_EQ(calc.tx.size(), c.unread);
    EXPECT_EQ(screen('|'), c.shows);
    EXPECT_FALSE(r.full);
  }
}

// 129 bytes of 0xFF add up to 32895, which as a signed 16-bit number is 32895 - 65536 = -32641.
TEST_F(packettest, LargeDataSumPrintsNegative) {
  bytes data(0x81, 0xFF); // sum 0x807F
  calc.tx = {};
  for (uint8_t b : packet(0x85, 0x15, data, 0)) calc.tx.push_back(b);
  EXPECT_EQ(L.gethdr().len, 0x81);
  EXPECT_EQ(screen('|'), "chksum error, calc=-32641, recv=0| Receiving header from calculator.|");
}

// The largest length taken; 0x8001 is refused above. The end lands on 0x8004, header plus data,
// with the checksum read but not stored.
TEST_F(packettest, LengthOf0x8000IsAccepted) {
  bytes data(0x8000);
  // Neighbouring bytes differ and the values repeat only after 256, so data stored a few bytes off
  // fails the comparison.
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 1);
  for (uint8_t b : packet(0x85, 0x15, data)) calc.tx.push_back(b);
  EXPECT_EQ(L.gethdr().len, 0x8000);
  EXPECT_EQ(L.hl, 0x8004);
  EXPECT_EQ(memcmp(L.h + 4, data.data(), data.size()), 0);
  EXPECT_TRUE(calc.tx.empty());
  EXPECT_EQ(screen('|'), " Receiving header from calculator.|");
}

// The starts cut the packet at different places: after two data bytes, in the middle of the
// header, before its first byte, and far into a packet of the greatest length.
TEST_F(packettest, PacketThatDoesNotFitStopsStoringAtTheEndOfTheBuffer) {
  struct {
    uint16_t start;
    size_t datalen;
  } cases[] = {{HSIZE - 6, 10}, {HSIZE - 2, 3}, {HSIZE, 0}, {0x100, 0x8000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start);
    conreset();
    bytes data(c.datalen, 0x5A);
    for (uint8_t b : packet(0x85, 0x15, data)) calc.tx.push_back(b);
    L.hl = c.start;
    hdrread r = L.gethdr();
    // The length returned is the packet's, not what was stored, so a caller has to look at full
    // before relying on len bytes in h.
    EXPECT_EQ(r.len, c.datalen);
    EXPECT_EQ(L.hl, HSIZE);
    EXPECT_TRUE(r.full);
    EXPECT_TRUE(calc.tx.empty()); // the whole packet was read, checksum included
    EXPECT_EQ(screen('|'), " Receiving header from calculator.|");
  }
  // One that fits says nothing of the sort.
  L.hl = HSIZE - 4;
  // Four bytes into the last four: hl ends at HSIZE here too, so hl alone can't tell an exact fit
  // from a cut record.
  for (uint8_t b : packet(0x85, 0x56, {})) calc.tx.push_back(b);
  hdrread r = L.gethdr();
  EXPECT_EQ(L.hl, HSIZE);
  EXPECT_FALSE(r.full);
}

// Unlike gethdr, getack returns the command byte, stores nothing in h and prints nothing. The
// length field of 3 is ignored, so 0x99 stays on the line.
TEST_F(packettest, GetackReadsFourBytesAndNothingMore) {
  calc.tx = {0x85, 0x56, 0x03, 0x00, 0x99};
  EXPECT_EQ(L.getack(), 0x56);
  EXPECT_EQ(calc.tx, std::deque<uint8_t>{0x99});
  EXPECT_EQ(L.hl, 0);
  EXPECT_EQ(screen('|'), "");
}

// ---- what the PC sends ---------------------------------------------------------------------------

TEST_F(packettest, SendackTraces) {
  // Model and command are each shown in lowercase hex, padded with a space to two places: 2 and
  // 0x09 give "< 2 9>".
  struct {
    uint8_t model, cmd;
    const char *trace;
  } cases[] = {
      {5, 0x56, "< 556>"}, {2, 0x09, "< 2 9>"}, {5, 0x92, "< 592>"}, {2, 0x6D, "< 26d>"},
  };
  for (const auto &c : cases) {
    conreset();
    calc.rx.clear();
    L.ctype = c.model;
    L.sendack(c.cmd);
    EXPECT_EQ(screen('|'), std::string(c.trace) + "|");
    EXPECT_EQ(calc.rx, (bytes{c.model, c.cmd, 0, 0}));
  }
}

struct sendcase {
  const char *name;
  bytes record;
  bytes wire;   // what the calculator receives
  bytes reply;  // what it answers
  // 0 when the reply's command is 0x56, 1 for any other reply.
  int result;
  const char *shows;
};

// The record in h carries no checksum; sendhdr adds it on the way out. FF + FF + 10 is 0x20E, sent
// as 0E 02.
TEST_F(packettest, SentRecords) {
  const sendcase cases[] = {
      {"no data", {0x05, 0x92, 0x00, 0x00}, {0x05, 0x92, 0x00, 0x00}, {0x85, 0x56, 0x00, 0x00}, 0,
       " Sent header to calculator.|"},
      {"data and checksum", {0x05, 0x15, 0x03, 0x00, 0xFF, 0xFF, 0x10},
       {0x05, 0x15, 0x03, 0x00, 0xFF, 0xFF, 0x10, 0x0E, 0x02}, {0x85, 0x56, 0x00, 0x00}, 0,
       " Sent header to calculator.|"},
      {"one byte, a reply with a length", {0x02, 0x06, 0x01, 0x00, 0x80}, {0x02, 0x06, 0x01, 0x00, 0x80, 0x80, 0x00},
       {0x82, 0x56, 0x01, 0x00}, 0, " Sent header to calculator.|"},
      {"clear to send is no acknowledge", {0x05, 0x06, 0x01, 0x00, 0x07}, {0x05, 0x06, 0x01, 0x00, 0x07, 0x07, 0x00},
       {0x85, 0x09, 0x00, 0x00}, 1, " Sent header to calculator.|<err: ack= 9>|"},
      // A reply with data is read to its end, checksum included: nothing of it stays unread.
      {"skip, with its reason", {0x05, 0x06, 0x01, 0x00, 0x07}, {0x05, 0x06, 0x01, 0x00, 0x07, 0x07, 0x00},
       {0x85, 0x36, 0x01, 0x00, 0x03, 0x03, 0x00}, 1, " Sent header to calculator.|<err: ack=36>|"},
      {"a header of the calculator's own", {0x05, 0x06, 0x01, 0x00, 0x07}, {0x05, 0x06, 0x01, 0x00, 0x07, 0x07, 0x00},
       {0x85, 0x06, 0x02, 0x00, 0x90, 0x80, 0x10, 0x01}, 1, " Sent header to calculator.|<err: ack= 6>|"},
      // An acknowledge is four bytes whatever its length field says.
      {"an acknowledge with a length", {0x05, 0x06, 0x01, 0x00, 0x07}, {0x05, 0x06, 0x01, 0x00, 0x07, 0x07, 0x00},
       {0x85, 0x56, 0x05, 0x00}, 0, " Sent header to calculator.|"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    conreset();
    peerline peer;
    screenlink L(peer);
    peer.tx.assign(c.reply.begin(), c.reply.end());
    peer.txafter = c.wire.size(); // it answers once the whole packet has arrived
    // Placed away from the start of h, so sendhdr has to work from the pointer it is given.
    memcpy(L.h + 100, c.record.data(), c.record.size());
    EXPECT_EQ(L.sendhdr(L.h + 100), c.result);
    EXPECT_EQ(peer.rx, c.wire);
    EXPECT_TRUE(peer.tx.empty());
    EXPECT_EQ(screen('|'), c.shows);
  }
}

TEST_F(packettest, RecordRunningPastTheBufferIsNotSent) {
  uint8_t *r = L.h + HSIZE - 8;
  r[0] = 5, r[1] = 0x15, r[2] = 0x05, r[3] = 0x00; // 4 + 5 bytes, 8 left
  calc.tx = {0x85, 0x56, 0x00, 0x00};
  // The length of the second, accepted packet: 4 header, 4 data and 2 checksum bytes. The reply
  // stays queued through the refused call and answers that one.
  calc.txafter = 10;
  // The same result as a reply that is no acknowledge, but here the line is neither written nor
  // read.
  EXPECT_EQ(L.sendhdr(r), 1);
  EXPECT_TRUE(calc.rx.empty());
  EXPECT_EQ(calc.reads, 0);
  // one that just fits is sent
  r[2] = 0x04;
  EXPECT_EQ(L.sendhdr(r), 0);
  // Only the record has to fit in the buffer: its 8 bytes end exactly at HSIZE, and the two
  // checksum bytes need no room there.
  EXPECT_EQ(calc.rx.size(), 4u + 4 + 2);
}

} // namespace
