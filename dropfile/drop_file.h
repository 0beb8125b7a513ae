// Choosing and reading the board's drop file, and the shared conventions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace talok {

void read_drop_file(BbsType bbs_type);
[[noreturn]] void door_fatal_error(std::string_view message);
int32_t text_to_int(std::string_view text);

struct FullName {
  std::string first;
  std::string last;
};
FullName split_full_name(std::string_view text);

}  // namespace talok
