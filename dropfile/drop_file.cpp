// TEMPORARY stub until this module lands.
#include "dropfile/drop_file.h"
#include "platform/exit_chain.h"

namespace talok {

void read_drop_file(BbsType) {}
void door_fatal_error(std::string_view) { halt(0); }
int32_t text_to_int(std::string_view) { return 0; }
FullName split_full_name(std::string_view) { return {}; }

}  // namespace talok
