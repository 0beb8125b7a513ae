#include "platform/dos/text_numbers.h"

#include <algorithm>
#include <cstdint>

namespace talok {

namespace {

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9')
    return ch - '0';
  if (ch >= 'A' && ch <= 'F')
    return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f')
    return ch - 'a' + 10;
  return -1;
}

}  // namespace

int32_t text_to_int(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    negative = text[at++] == '-';
  const bool hexadecimal = at < text.size() && text[at] == '$';
  if (hexadecimal)
    ++at;
  if (at == text.size())
    return 0;

  // Past the limit the digits are still checked, so that a long run with a
  // letter at its end is no number, but the value stays at the limit.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  const uint64_t base = hexadecimal ? 16 : 10;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = hex_digit(text[at]);
    if (digit < 0 || (!hexadecimal && digit > 9))
      return 0;
    value = std::min(value * base + static_cast<uint64_t>(digit), limit);
  }
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                  : static_cast<int32_t>(value);
}

}  // namespace talok
