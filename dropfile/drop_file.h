// Choosing and reading the board's drop file, and the shared conventions.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace talok {

// Runs the reader of the board type, then normalises the caller's fields. A
// call left with less time than the door's threshold ends at once with a
// message naming the drop file, or MAXTIME when the cap took the time.
void read_drop_file(BbsType bbs_type);
// The file the board type's reader reads, in capitals ("DORINFO2.DEF" for
// node 2); empty for a type without one.
std::string drop_file_name(BbsType bbs_type, uint8_t node_number);
[[noreturn]] void door_fatal_error(std::string_view message);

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

struct FullName {
  std::string first;
  std::string last;
};
FullName split_full_name(std::string_view text);

}  // namespace talok
