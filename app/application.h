// The description-entry program's main sequence.
#pragma once

#include <string_view>

namespace talok {

int run_application(int argc, char** argv);
[[noreturn]] void app_fatal_error(std::string_view message);

}  // namespace talok
