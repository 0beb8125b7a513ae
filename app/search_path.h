// Finding the program's own files: the configuration file and the screen
// files are looked for in the current directory first, then along PATH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/clock.h"

namespace talok {

inline constexpr std::string_view config_file_name = "TALOK.CFG";
// Followed by a digit from 1 to 9.
inline constexpr std::string_view screen_file_stem = "talok.an";

// The name in the current directory, else in the first folder of PATH that
// holds it; empty when none does.
std::string search_along_path(std::string_view name);

// Finds TALOK.CFG and starts the door with its full path. Not finding it is
// no error here: the expanded empty name then makes the control-file reader
// fall back to its default name.
void locate_config();

// Seeds the program's random generator from a time of day.
void seed_random(const TimeOfDay& time);
// A uniform draw from 0 to count - 1 (count at least 1).
std::size_t random_index(std::size_t count);

// Picks one of the screen files found, each with the same chance, and stores
// its full path; none found leaves the path empty, which the screen-file
// display reports as missing.
void choose_screen_file();

}  // namespace talok
