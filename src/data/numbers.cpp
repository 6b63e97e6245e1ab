// The calculators' numbers as text: a sign and flag byte, a power-of-ten exponent and 14
// BCD digits (the TI-82's in 9 bytes, the TI-85's in 10), and the hex dumps that show bytes
// no rule explains.
#include <cstdio>

#include "data/views.h"

namespace {

enum : uint8_t { FLAG_NEGATIVE = 0x80, FLAG_UNDEFINED = 0x10 };

// Plain decimal for these exponents, d.ddd and an exponent otherwise.
enum { PLAINMIN = -3, PLAINMAX = 13, DIGITS = 14 };

} // namespace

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
  const bool ascii = s == spelling::ASCII;
  if (m.undefinedflag && (p[0] & FLAG_UNDEFINED)) return "undefined";
  const unsigned digitsat = 1 + m.expbytes;
  unsigned field = m.expbytes == 1 ? p[1] : static_cast<unsigned>(p[1] | p[2] << 8);
  int e = static_cast<int>(field) - static_cast<int>(m.expbias);
  std::string digits;
  for (unsigned i = 0; i < DIGITS / 2; i++) {
    uint8_t b = p[digitsat + i];
    if ((b >> 4) > 9 || (b & 15) > 9) return escapetext(p, m.realbytes());
    digits += static_cast<char>('0' + (b >> 4));
    digits += static_cast<char>('0' + (b & 15));
  }
  if (e < -m.expmax || e > m.expmax) return escapetext(p, m.realbytes());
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
  return "(" + numbertext(m, p, s) + "," + numbertext(m, p + m.realbytes(), s) + ")";
}
