// The description-entry program's main sequence.
#pragma once

#include <string_view>

namespace talok {

// The program: the command line from argv, the platform, then the main
// sequence.
int run_application(int argc, char** argv);
// Everything after the platform is up: the door library's program-load
// set-up, the door started with TALOK.CFG, the description's folder tried
// and an earlier caller's file removed, the form, the DORINFO re-read and
// the description file, then the halt with exit code 0.
[[noreturn]] void main_sequence();
[[noreturn]] void app_fatal_error(std::string_view message);

}  // namespace talok
