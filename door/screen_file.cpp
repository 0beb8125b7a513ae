// TEMPORARY stub until this module lands.
#include "door/screen_file.h"

namespace talok {

void display_screen_file(std::string_view) {}
bool file_exists(std::string_view) { return false; }

}  // namespace talok
