/*
 * Converts numbers and letter case into new std::string values, which no ShortStr limit cuts
 * short.
 */
#include "platform/dos/short_str.h"

namespace talok {

std::string int_to_str(long long value) {
  return std::to_string(value);
}

std::string upcase_str(std::string_view text) {
  std::string result(text);
  for (char& ch : result) ch = ascii_upper(ch);
  return result;
}

}  // namespace talok
