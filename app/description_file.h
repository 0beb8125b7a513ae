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

// Whether the description file can be made where it goes, tried at the start
// of the call the way it is made after the form: when it cannot, the door
// ends with the fatal-error pattern naming the file and why, before the
// caller types a line that would be lost.
void check_description_folder();
// Why the description file of that name cannot be made, in words that name
// its folder or itself: "the folder ...\TEMP does not exist", "the folder
// ... is not writable", "FILE_ID.1 is a folder".
std::string description_problem_text(std::string_view name, OutputProblem problem);

// Refreshes the caller fields from the lines of a DORINFO file.
void reread_dorinfo_lines(DosTextLines& lines, DoorState& state);

// In a remote call, reads the node's DORINFO file again (whatever drop file
// the board type names). A file that cannot be read leaves the caller's
// fields as start-up read them and the description is written all the same:
// the board's log says so when the board type names the DORINFO file itself
// (QUICK, RBBS), or when a file there could not be read. A local call reads
// nothing.
void reread_dorinfo();
// Clears both screens, creates the description file and writes the filled
// lines; the file stays open for the trailer. Should the file fail from here
// to its close, the caller is told that the description was not saved and
// the board's log gets why, the file's name and every filled line, before
// the run-time error ends the door.
void write_description();
// Writes the trailer line and closes the file.
void finish_description();

// What the caller reads when the description could not be saved.
inline constexpr std::string_view description_lost_text =
    "Your description could not be saved. The sysop has been told.";

}  // namespace talok
