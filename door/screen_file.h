// Showing a screen file to the caller and on the local console.
#pragma once

#include <string_view>

namespace talok {

void display_screen_file(std::string_view name);
bool file_exists(std::string_view name);

}  // namespace talok
