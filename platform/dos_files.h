// DOS file services and names on the host: "\" and "/" both separate, a drive
// letter maps to TALOK_DRIVE_<letter> (unmapped: the host root), every
// component is found case-insensitively (an exact match first), and a created
// file replaces an existing file of the same name in any case.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/short_str.h"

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

// A text file opened for reading. A read error after a successful open is the
// disk-read run-time error.
class DosTextFile {
 public:
  // False when the file cannot be opened; error() tells the DOS code.
  bool open_read(std::string_view dos_path);
  ShortStr<255> read_line() { return m_lines.next_line(); }
  // No more lines: the bytes are used up or a Ctrl-Z comes next.
  bool at_end() const { return m_lines.at_end(); }
  // The whole file as read, for readers that take it all at once.
  const std::string& bytes() const { return m_lines.bytes(); }
  void close() {}
  int error() const { return m_error; }

 private:
  DosTextLines m_lines;
  int m_error = 0;
};

// A text file created for writing. As on DOS, a failed creation is found by
// the first write, which ends the program with the run-time error of the DOS
// code (3 when a folder is missing).
//
// The text goes to a temporary file in the same folder, under a name that no
// board takes for a description, and is renamed onto its name by close(): a
// board never finds a half-written file. Every other end (a halt, a signal, a
// write error, destruction without close()) removes the temporary file.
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

 private:
  void check_open();
  void abandon();

  int m_fd = -1;
  int m_error = 0;
  std::string m_dos_path;
  std::string m_host_path;
  std::string m_temp_path;
  uint64_t m_cleanup_id = 0;
};

// A file of 128-byte records opened for reading and writing.
class DosRecordFile {
 public:
  static constexpr std::size_t record_size = 128;
  DosRecordFile() = default;
  DosRecordFile(const DosRecordFile&) = delete;
  DosRecordFile& operator=(const DosRecordFile&) = delete;
  ~DosRecordFile();
  bool open_read_write(std::string_view dos_path);
  // Reads the next record; a short record is the disk-read run-time error.
  void read_record(std::array<uint8_t, record_size>& record);
  void close();
  int error() const { return m_error; }

 private:
  int m_fd = -1;
  int m_error = 0;
};

// True when the file can be opened for reading (it is closed again at once).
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
// The full host path of a name; an empty name gives the current directory.
std::string dos_fexpand(std::string_view name);

// The program's command line: each element of the argument vector is one
// parameter, counted from 1.
void set_command_line(std::vector<std::string> parameters);
int param_count();
std::string param_str(int index);

}  // namespace talok
