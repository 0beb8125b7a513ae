// Choosing and reading the board's drop file, and the shared conventions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/text_numbers.h"
#include "platform/terminal/fatal_error.h"
#include "record/door_state.h"

namespace talok {

// Runs the reader of the board type, then normalises the caller's fields. A
// call left with less time than the door's threshold ends at once with a
// message naming the drop file, or MAXTIME when the cap took the time.
// node_given: the command line gave /N (the configuration knows); a drop
// file that names the node does not override it.
void read_drop_file(BbsType bbs_type, bool node_given = false);
// The file the board type's reader reads, in capitals ("DORINFO2.DEF" for
// node 2); empty for a type without one.
std::string drop_file_name(BbsType bbs_type, uint8_t node_number);
struct FullName {
  std::string first;
  std::string last;
};
FullName split_full_name(std::string_view text);

}  // namespace talok
