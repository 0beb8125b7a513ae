// The node's DORINFO file read once more after the form, and the description
// file the board picks up: the drop path, "\TEMP\FILE_ID." and the node.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"
#include "record/door_state.h"

namespace talok {

// "|03" cyan for the name, "|09" light blue for the version, as boards
// colour their descriptions.
inline constexpr std::string_view trailer_prefix = "|03TaLoK |09";

// The names, formed exactly: nothing goes between the stored drop path and
// what follows it.
std::string dorinfo_file_name(const DoorState& state);
std::string description_file_name(const DoorState& state);
// An earlier caller's description must not be taken for this caller's: the
// file is removed when the call starts, so that it exists after the door only
// when this caller accepted a description. One that cannot be removed ends
// the door with the fatal-error pattern.
void remove_stale_description();

// Refreshes the caller fields from the lines of a DORINFO file.
void reread_dorinfo_lines(DosTextLines& lines, DoorState& state);

// In a remote call, reads the node's DORINFO file again (whatever drop file
// the board type names). A missing file is fatal when the board type names
// the DORINFO file itself (QUICK, RBBS); with any other board type the
// caller's fields stay as start-up read them. A local call reads nothing.
void reread_dorinfo();
// Clears both screens, creates the description file and writes the filled
// lines; the file stays open for the trailer.
void write_description();
// Writes the trailer line and closes the file.
void finish_description();

}  // namespace talok
