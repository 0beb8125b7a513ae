// The terminfo database, kept behind plain functions: its own header defines
// every capability name as a macro, which no other file should see.
#pragma once

#include <string>

namespace talok::terminfo {

// The library is loaded at the first call of any function here. Empty when it
// is loaded or can be; else what to tell the sysop: the library's name and
// why it cannot be loaded. Without it nothing loads and every lookup is empty.
std::string library_failure();
// Another library to load in place of the one the build names (nullptr: that
// one again), for tests: what is loaded is dropped, and the next call loads
// soname.
void use_library(const char* soname);

// Loads the description of the named terminal for the terminal on fd and
// makes it the one the lookups and the output read; false when the name is
// unknown. It stays loaded until unload or the next load.
bool load(const char* name, int fd);
// Drops the loaded description.
void unload();
// Lookups by capability name; empty, 0 or false when absent.
std::string string_cap(const char* name);
int number_cap(const char* name);
bool flag_cap(const char* name);
// A capability string with its parameters filled in.
std::string format(const std::string& cap, int first, int second);
// The bytes a capability string sends, through tputs: its padding ("$<5>")
// becomes what the loaded description asks for (pad characters, or nothing
// on a terminal with flow control), never text. affected_lines is the number
// of lines the capability acts on, for padding given per line.
std::string output(const std::string& cap, int affected_lines);

}  // namespace talok::terminfo
