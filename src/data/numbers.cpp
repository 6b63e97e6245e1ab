// The calculators' numbers as text: a sign and flag byte, a power-of-ten exponent and 14
// BCD digits (the TI-82's in 9 bytes, the TI-85's in 10), and the escapes and hex dumps that
// show bytes no rule explains.
#include <cstdio>

#include "data/values.h"

namespace {

// Where the parts of a real number sit, and the exponent's range, for each model.
struct realformat {
  int model;
  unsigned bytes;    // the whole number
  unsigned digitsat; // the first BCD byte
  unsigned bias;     // the exponent field holds e + bias
  int emin, emax;
  bool undefinedflag; // flag bit 4 says "undefined" (TI-82, statistics results; 1 source)
};
constexpr realformat realformats[] = {
    {82, 9, 2, 0x80, -99, 99, true},        // exponent byte + 80h
    {85, 10, 3, 0xFC00, -999, 999, false}, // exponent word (low byte first) + FC00h
};

const realformat &formatof(const calcmodel &m) {
  for (const realformat &f : realformats)
    if (f.model == m.number) return f;
  return realformats[0];
}

enum : uint8_t { FLAG_NEGATIVE = 0x80, FLAG_UNDEFINED = 0x10 };

// Plain decimal for these exponents, d.ddd and an exponent otherwise.
enum { PLAINMIN = -3, PLAINMAX = 13, DIGITS = 14 };

} // namespace

std::string escapetext(const uint8_t *p, size_t n) {
  std::string t;
  t.reserve(n * 4);
  char b[8];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "\\x%02X", p[i]);
    t += b;
  }
  return t;
}

std::string hexdump(const uint8_t *p, size_t n) {
  std::string t;
  char b[24];
  for (size_t i = 0; i < n; i++) {
    if (i % 16 == 0) {
      if (i) t += '\n';
      snprintf(b, sizeof b, "%04zX ", i);
      t += b;
    }
    snprintf(b, sizeof b, " %02X", p[i]);
    t += b;
  }
  return t;
}

std::string numbertext(const calcmodel &m, const uint8_t *p, spelling s) {
  const realformat &f = formatof(m);
  const bool ascii = s == spelling::ASCII;
  if (f.undefinedflag && (p[0] & FLAG_UNDEFINED)) return "undefined";
  unsigned field = f.digitsat == 2 ? p[1] : static_cast<unsigned>(p[1] | p[2] << 8);
  int e = static_cast<int>(field) - static_cast<int>(f.bias);
  std::string digits;
  for (unsigned i = 0; i < DIGITS / 2; i++) {
    uint8_t b = p[f.digitsat + i];
    if ((b >> 4) > 9 || (b & 15) > 9) return escapetext(p, f.bytes);
    digits += static_cast<char>('0' + (b >> 4));
    digits += static_cast<char>('0' + (b & 15));
  }
  if (e < f.emin || e > f.emax) return escapetext(p, f.bytes);
  // A first digit of 0 (only zero is stored so) moves the point: the value is the same.
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return "0";
  e -= static_cast<int>(lead);
  digits = digits.substr(lead);
  digits.erase(digits.find_last_not_of('0') + 1);

  const char *minus = ascii ? "-" : "⁻";
  std::string t = p[0] & FLAG_NEGATIVE ? minus : "";
  const int k = static_cast<int>(digits.size());
  if (e >= PLAINMIN && e <= PLAINMAX) {
    if (e < 0) {
      t += "0." + std::string(static_cast<size_t>(-e - 1), '0') + digits;
    } else if (k <= e + 1) {
      t += digits + std::string(static_cast<size_t>(e + 1 - k), '0');
    } else {
      t += digits.substr(0, static_cast<size_t>(e + 1)) + "." + digits.substr(static_cast<size_t>(e + 1));
    }
    return t;
  }
  t += digits.substr(0, 1);
  if (k > 1) t.append(".").append(digits, 1, std::string::npos);
  t += ascii ? "E" : "ᴇ";
  if (e < 0) t += minus;
  t += std::to_string(e < 0 ? -e : e);
  return t;
}

std::string complextext(const calcmodel &m, const uint8_t *p, spelling s) {
  // The complex flag (bit 0) may be set in either half or both (sources differ): it changes
  // nothing in how each half reads.
  const unsigned half = formatof(m).bytes;
  return "(" + numbertext(m, p, s) + "," + numbertext(m, p + half, s) + ")";
}
