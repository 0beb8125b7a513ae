// Feeds arbitrary text to the control file's line parser and keyword table;
// an invalid parameter ends the walk as it ends the door.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/control_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talok;
  DoorState state;
  set_control_defaults(state);
  ConfigState config;
  DosTextLines lines(std::string(reinterpret_cast<const char*>(data), size));
  apply_control_lines(lines, ControlTarget{state, config});
  if (state.sysop_first_name.size() > 30 || state.bbs_name.size() > 70 ||
      config.extra_keyword.size() > 80) {
    std::abort();
  }
  return 0;
}
