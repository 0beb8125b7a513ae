// DOS file services and names on the host: "\" and "/" both separate, a drive
// letter maps to TALOK_DRIVE_<letter> (unmapped: the host root), every
// component is found case-insensitively (an exact match first), and a created
// file replaces an existing file of the same name in any case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/short_str.h"

namespace talok {

// DOS error codes a failing file operation reports.
namespace dos_error {
inline constexpr int none = 0;
inline constexpr int file_not_found = 2;
inline constexpr int path_not_found = 3;
inline constexpr int access_denied = 5;
inline constexpr int disk_read = 100;
inline constexpr int disk_write = 101;
}  // namespace dos_error

// The host path a DOS path names (existing components in their host case).
std::string host_path(std::string_view dos_path);

// DOS text lines over bytes already read: CR ends a line and an LF right after
// it is skipped; an LF alone also ends a line (boards on Linux write LF alone);
// Ctrl-Z ends the text; a line keeps 255 characters and the rest of it is
// skipped; lines asked for past the end are empty.
class DosTextLines {
 public:
  DosTextLines() = default;
  explicit DosTextLines(std::string bytes) : m_bytes(std::move(bytes)) {}
  ShortStr<255> next_line();
  bool at_end() const;
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
  std::size_t m_position = 0;
  bool m_ended = false;
};

// What a file that others wrote turned out to be when it was not taken.
enum class FileProblem : uint8_t {
  none,
  missing,     // no file of that name, or no folder of the path
  folder,      // a folder of that name
  fifo,        // a named pipe
  device,      // a character or block device
  socket,      // a socket
  no_access,   // no right to read it
  too_large,   // it holds more than its reader takes
  unopenable,  // any other failure: too many open files, a loop of links
};
// The problem as the end of a sentence naming the file: "is missing", "is a
// FIFO, not a file", "is larger than 64 KB" (limit in bytes).
std::string file_problem_text(FileProblem problem, std::size_t limit = 0);
// A host error number in the words a run-time error's report uses: "the disk
// is full" for a full disk or quota, else the system's own words.
std::string host_error_words(int host_errno);

// A text file that others wrote, opened for reading. Only a regular file is
// taken, and the open never blocks on it; a read error after the open is the
// disk-read run-time error. The file is read in chunks (a screen file may be
// of any size), or whole up to a limit for the readers that take it line by
// line.
class DosTextFile {
 public:
  static constexpr std::size_t chunk_size = 4096;
  DosTextFile() = default;
  DosTextFile(const DosTextFile&) = delete;
  DosTextFile& operator=(const DosTextFile&) = delete;
  ~DosTextFile();
  // False when the file cannot be opened or is no regular file; error() tells
  // the DOS code and problem() what was wrong.
  bool open_read(std::string_view dos_path);
  // The next bytes of the file, at most chunk_size; empty at its end. Valid
  // until the next call.
  std::string_view read_chunk();
  // Reads the rest of the file when it holds no more than limit bytes; its
  // lines then come from read_line. When it holds more: false, problem()
  // too_large, and nothing kept.
  bool read_whole(std::size_t limit);
  ShortStr<255> read_line() { return m_lines.next_line(); }
  // No more lines: the bytes are used up or a Ctrl-Z comes next.
  bool at_end() const { return m_lines.at_end(); }
  // What read_whole read.
  const std::string& bytes() const { return m_lines.bytes(); }
  void close();
  int error() const { return m_error; }
  FileProblem problem() const { return m_problem; }

 private:
  int m_fd = -1;
  int m_error = 0;
  FileProblem m_problem = FileProblem::none;
  std::string m_path;  // the name opened, for a run-time error's report
  std::array<char, chunk_size> m_chunk{};
  DosTextLines m_lines;
};

// Why an output could not be made or written, for a message that names the
// file and its folder.
enum class OutputProblem : uint8_t {
  none,
  no_folder,       // its folder does not exist
  not_a_folder,    // a part of its folder's path is a file
  not_writable,    // the folder takes no new file: no right, mounted read-only, immutable
  name_is_folder,  // a folder stands under the file's own name
  disk_full,       // no room, or no quota, left
  disk_error,      // the disk failed the write or the sync
  other,           // anything else: too many open files, a name taken every time
};

// A text file created for writing. As on DOS, a failed creation is found by
// the first write, which ends the program with the run-time error of the DOS
// code (3 when a folder is missing).
//
// The text goes to a file nobody else can have prepared or can reach: an
// unnamed file in the folder where the file system has them, else a new file
// under a name nobody can guess (".talok-<name>-<random>.tmp", a name no
// board takes for a description). close() syncs it, gives it that name if it
// had none, renames it onto its own name in one step, and syncs the folder:
// a board finds the earlier file or the new one, never a part. Every other end
// (a halt, a signal, a write error, destruction without close()) leaves no
// file behind; what a killed program leaves, dos_erase_abandoned_outputs
// removes.
class DosTextOutput {
 public:
  DosTextOutput() = default;
  DosTextOutput(const DosTextOutput&) = delete;
  DosTextOutput& operator=(const DosTextOutput&) = delete;
  ~DosTextOutput();
  void create(std::string_view dos_path);
  void write(std::string_view text);
  void write_line(std::string_view text);  // text, then CR LF
  void close();
  // What create() found: 0 and none when the file is open.
  int error() const { return m_error; }
  OutputProblem problem() const { return m_problem; }
  // Called when a failure is about to end the program, once the unfinished
  // file is gone and before the run-time error is reported: whoever gave the
  // text can still say what was lost. May itself end the program.
  using FailureHandler = void (*)(int code, OutputProblem problem);
  void set_failure_handler(FailureHandler handler) { m_failure_handler = handler; }

 private:
  void check_open();
  void abandon();
  // "<doing> <the file's full name>: <the reason in words>".
  std::string failure_words(std::string_view doing, int host_errno) const;
  void name_unnamed_file();
  // The file is given up, the failure handler told, and the run-time error
  // raised with detail (the file and the reason) as its report's second line.
  [[noreturn]] void fail(int code, OutputProblem problem, const std::string& detail = {});

  int m_fd = -1;
  int m_error = 0;
  OutputProblem m_problem = OutputProblem::none;
  FailureHandler m_failure_handler = nullptr;
  std::string m_error_detail;  // the file and the reason, for the report
  bool m_unnamed = false;      // no name yet (an unnamed file)
  std::string m_dos_path;
  std::string m_host_path;
  std::string m_temp_path;
  uint64_t m_cleanup_id = 0;
};

// Whether an output of that name can be made now: it is created as
// DosTextOutput creates it and removed at once, nothing written and nothing
// left. The DOS code (0 when it could be made) and what stood in the way.
struct OutputTrial {
  int error = dos_error::none;
  OutputProblem problem = OutputProblem::none;
};
OutputTrial dos_output_trial(std::string_view dos_path);

// Removes the temporary files that outputs of this name left when their
// program was killed: 0 when none is left, else the DOS code of the failure,
// with the file's host path in failed_path when given.
int dos_erase_abandoned_outputs(std::string_view dos_path, std::string* failed_path = nullptr);

// Tests: whether an output may begin as an unnamed file where the file
// system has them (on by default), to reach the named way on any file system.
void dos_output_allow_unnamed_files(bool allowed);

// A file of 128-byte records that others wrote, opened for reading: a
// regular file only, opened without blocking.
class DosRecordFile {
 public:
  static constexpr std::size_t record_size = 128;
  DosRecordFile() = default;
  DosRecordFile(const DosRecordFile&) = delete;
  DosRecordFile& operator=(const DosRecordFile&) = delete;
  ~DosRecordFile();
  bool open_read(std::string_view dos_path);
  // Reads the next record; a short record is the disk-read run-time error.
  void read_record(std::array<uint8_t, record_size>& record);
  void close();
  int error() const { return m_error; }
  FileProblem problem() const { return m_problem; }

 private:
  int m_fd = -1;
  int m_error = 0;
  FileProblem m_problem = FileProblem::none;
  std::string m_path;  // the name opened, for a run-time error's report
};

// True when a regular file of that name can be opened for reading (it is
// closed again at once).
bool dos_file_readable(std::string_view dos_path);
// Erases the file, as DOS's Erase: 0 when it is gone (a file or a folder
// that was never there included), else the DOS code of the failure. A folder
// is not erased. erased_name, when given, gets the name the file had on the
// host (its case may differ from the one asked for).
int dos_erase(std::string_view dos_path, std::string* erased_name = nullptr);

// Environment, search and names.
std::string dos_getenv(std::string_view name);
// The name in the current directory, else in each folder of the list (split at
// ":"), first hit; empty when none.
std::string dos_fsearch(std::string_view name, std::string_view folder_list);
// The same search where an entry of any kind counts (a folder, a FIFO, a
// device): what stands under the name when no regular file does, so that it
// can be reported as what it is.
std::string dos_fsearch_entry(std::string_view name, std::string_view folder_list);
// What a search found for one name.
struct SearchFinding {
  std::string file;   // the first regular file of the name; empty when none
  std::string entry;  // the first entry of any kind of the name; empty when none
};
// dos_fsearch and dos_fsearch_entry of several names at once, the findings in
// the order of the names: the current directory, then each folder of the
// list, each folder read at most once for all the names (a folder named twice
// in the list, or under a second name, is looked at once). In each folder a
// name is found as a path component is: the entry of exactly that name, else
// the first in byte order that has it in another case.
std::vector<SearchFinding> dos_fsearch_names(const std::vector<std::string>& names,
                                             std::string_view folder_list);
// True when the current directory holds a regular file of exactly that name
// (no separator, no drive): the first hit of any search of it, found
// without reading a folder.
bool dos_regular_file_here(std::string_view name);
// The full host path of a name; an empty name gives the current directory.
std::string dos_fexpand(std::string_view name);

// Tests: the folder reads behind the searches and the names found in any
// case. A lister stands in for the host's reading of a folder (nullptr: the
// host's): it appends the names the folder holds, or answers false for a
// folder that cannot be read. Every read is counted, the lister's too.
using FolderLister = bool (*)(const std::string& folder, std::vector<std::string>& names);
void dos_set_folder_lister(FolderLister lister);
std::size_t dos_folder_reads();
void dos_folder_reading_reset();

// The program's command line: each element of the argument vector is one
// parameter, counted from 1.
void set_command_line(std::vector<std::string> parameters);
int param_count();
std::string param_str(int index);

}  // namespace talok
