// Turns the bytes a terminal sends for its keys into the codes of a PC keyboard: an
// ordinary key is its byte, an extended key is 0 followed by its scan code. Known key
// sequences come from a table (terminfo's key strings plus the common xterm, vt and Linux
// console ones); the matcher says whether the bytes held so far are a whole sequence, the
// start of one, or none. A lone Esc stays undecided until the caller reports that the
// escape timeout has passed with no further byte.
//
//   keytable             byte strings to PC codes; match() answers complete / partial / none
//   addcommonkeys        the sequences every terminal of the xterm, vt and Linux families sends
//   addterminfokeys      the key strings of the running terminal (through a lookup seam)
//   keydecoder::feed     decode bytes as they arrive; codes are appended to out (and, when
//                        asked, beside each code the character it stands for)
//   keydecoder::expire   the escape timeout passed: settle what is held
//                        (at most KEYHOLD_MAX bytes are ever held, so decoding takes linear time)
//   shiftstate           the Linux console's shift_state as the two Shift bits of the console
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h" // the key codes (KB_*, SC_*)

enum class keymatch { none, partial, complete };

// The scan code of Alt with a letter (either case), or 0 for any other byte.
uint8_t altscan(uint8_t letter);
// The PC codes of an extended key: 0, then the scan code.
inline std::string extkey(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// The most bytes of an unfinished sequence the decoder holds; a longer key string is no key.
enum { KEYHOLD_MAX = 32 };

class keytable {
public:
  // The first sequence added wins over a later one with the same bytes; a sequence longer
  // than KEYHOLD_MAX is left out.
  void add(std::string_view seq, std::string codes);
  // complete: buf is a sequence and no longer one starts with it (codes set);
  // partial: some longer sequence starts with buf (codes set when buf is itself one);
  // none: no sequence starts with buf.
  keymatch match(std::string_view buf, const std::string **codes) const;
  // The longest sequence that buf starts with: its length (0: none) and its codes.
  size_t longestprefix(std::string_view buf, const std::string **codes) const;
  size_t size() const { return entries.size(); }

private:
  struct entry {
    std::string seq, codes;
  };
  std::vector<entry> entries;
};

void addcommonkeys(keytable &t);
// lookup(capname) gives the terminal's string for a key capability, or nullptr.
void addterminfokeys(keytable &t, const std::function<const char *(const char *)> &lookup);
keytable defaultkeytable(const std::function<const char *(const char *)> &lookup);

class keydecoder {
public:
  explicit keydecoder(const keytable &t) : table(t) {}
  // A UTF-8 character above 0x7F becomes the code page 437 byte of its glyph, or NOGLYPH
  // when it has none; a control character or a malformed sequence becomes no key. With
  // chars, chars is kept as long as out: beside each byte of out, the character that byte
  // stands for when it came from a UTF-8 character, else 0.
  void feed(std::string_view bytes, std::string &out, std::u32string *chars = nullptr);
  void expire(std::string &out, std::u32string *chars = nullptr);
  // Bytes held, or the rest of an overlong sequence being dropped: call expire after the timeout.
  bool waiting() const { return !held.empty() || skipping; }
  void clear() { held.clear(), skipping = false; } // the bytes held are dropped unread
  size_t holding() const { return held.size(); }  // never more than KEYHOLD_MAX

private:
  void settle(bool expired, std::string &out);
  size_t fallback(bool expired, std::string &out); // bytes that start no sequence; 0: wait
  const keytable &table;
  std::u32string *chars = nullptr; // the caller's, during feed and expire
  std::string held;
  bool skipping = false; // dropping the rest of a control sequence too long to be a key
};

// The escape timeout, in milliseconds.
enum { ESCTIMEOUT_MS = 50 };

// The console's Shift bits (bit 0 right, bit 1 left) from the Linux console's shift_state
// (TIOCLINUX subcode 6). A keymap that tells the two keys apart sets KG_SHIFTL and
// KG_SHIFTR; the usual keymaps set only KG_SHIFT for either key, and then Shift held on
// its own, with no key typed, for SHIFTHOLD_MS counts as both keys.
enum { KG_SHIFT_BIT = 0, KG_SHIFTL_BIT = 4, KG_SHIFTR_BIT = 5, SHIFTHOLD_MS = 500 };
class shiftstate {
public:
  // kstate: the kernel's shift_state; typed: a key arrived since the last call; now_ms: a
  // monotonic clock. Returns the bits for setshiftstate.
  int update(int kstate, bool typed, long now_ms);

private:
  bool held = false;
  long since = 0;
};
