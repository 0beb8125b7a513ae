// Numbers as boards and sysops write them, shared by the control file and the
// drop-file readers.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>

namespace talok {

// A number as a board or a sysop writes it: blanks before it, a sign, decimal
// digits or "$" and hexadecimal digits. Text that is not such a number gives
// 0; a number beyond the signed 32-bit range gives the end of the range on
// its side, so that no value from outside wraps round to another.
int32_t text_to_int(std::string_view text);

// A value held within the range of the field it is stored into: one beyond
// either end gives that end (a port of 300 is port 255, minutes of 99999 are
// 32767 minutes), never the low-order bits, which would give a caller a
// smaller or a negative value.
template <std::integral Field>
constexpr Field clamp_to_field(int64_t value) {
  return static_cast<Field>(std::clamp<int64_t>(value, std::numeric_limits<Field>::min(),
                                                std::numeric_limits<Field>::max()));
}

// text_to_int, held within the field's range.
template <std::integral Field>
Field text_to_field(std::string_view text) {
  return clamp_to_field<Field>(text_to_int(text));
}

}  // namespace talok
