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

// Looks for TALOK.CFG and the screen files talok.an1 to talok.an9 in one
// search of the current directory and then PATH, each folder read once for
// all ten names; in each folder the exact name comes first, then the first in
// byte order of the names that differ from it only in case. Each name is
// taken from the first folder that holds a regular file of it. Where no
// regular file is TALOK.CFG, whatever has the name (a folder, a FIFO) is
// kept, so that the control-file reader can say what it is.
void find_program_files();

// Finds TALOK.CFG and starts the door with its full path. Not finding it is
// no error here: the expanded empty name then makes the control-file reader
// fall back to its default name. When TALOK.CFG is in the current folder
// under that name, no folder is read before the door starts: the screen
// files are searched for by choose_screen_file, with the same findings as
// find_program_files would have had.
void locate_config();

// Seeds the program's random generator from a time of day.
void seed_random(const TimeOfDay& time);
// A uniform draw from 0 to count - 1 (count at least 1).
std::size_t random_index(std::size_t count);

// Picks one of the screen files that find_program_files (or the search that
// locate_config left to it) found, each with the same chance, and stores its
// full path; none found leaves the path empty, which the screen-file display
// reports as missing.
void choose_screen_file();

}  // namespace talok
