// DOS file services on host files that others wrote: text files read in
// chunks or whole up to a limit, 128-byte record files, and erasing.
#include "platform/dos/dos_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/host_file_calls.h"
#include "platform/process/exit_chain.h"

namespace talok {

namespace {

// An operation on a file that is not open, as DOS reports it.
constexpr int file_not_open = 103;
constexpr std::size_t bytes_per_kb = 1024;

std::string size_text(std::size_t bytes) {
  // Only whole kilobytes are shortened: 65536 gives "64 KB", 1500 stays "1500 bytes".
  if (bytes % bytes_per_kb == 0)
    return std::to_string(bytes / bytes_per_kb) + " KB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string file_problem_text(FileProblem problem, std::size_t limit) {
  switch (problem) {
    case FileProblem::none:
      return "is a file";
    case FileProblem::missing:
      return "is missing";
    case FileProblem::folder:
      return "is a folder, not a file";
    case FileProblem::fifo:
      return "is a FIFO, not a file";
    case FileProblem::device:
      return "is a device, not a file";
    case FileProblem::socket:
      return "is a socket, not a file";
    case FileProblem::no_access:
      return "cannot be read: access denied";
    case FileProblem::too_large:
      return "is larger than " + size_text(limit);
    case FileProblem::unopenable:
      break;
  }
  return "cannot be opened";
}

std::string host_error_words(int host_errno) {
  if (host_errno == ENOSPC || host_errno == EDQUOT)
    return "the disk is full";
  return std::strerror(host_errno);
}

DosTextFile::~DosTextFile() {
  close();
}

bool DosTextFile::open_read(std::string_view dos_path) {
  close();
  // Lines kept from an earlier file go first, so that a failed open cannot leave them to be read
  // as this file's.
  m_lines = DosTextLines();
  m_path = std::string(dos_path);
  const OutsideFile file = open_outside_file(host_path(dos_path));
  m_fd = file.fd;
  m_error = file.error;
  m_problem = file.problem;
  return m_fd >= 0;
}

std::string_view DosTextFile::read_chunk() {
  if (m_fd < 0)
    run_error(file_not_open);
  const ssize_t got = read_interruptible(m_fd, m_chunk.data(), m_chunk.size());
  if (got < 0) {
    // Saved before close(), which may overwrite errno, so that the report names the read's own
    // failure.
    const int failure = errno;
    close();
    run_error(runtime_error::disk_read_error,
              "Reading " + dos_fexpand(m_path) + ": " + host_error_words(failure));
  }
  // At the end of the file got is 0 and the view is empty, which read_whole takes as its stop. The
  // view points into m_chunk, so the next read overwrites it.
  return std::string_view(m_chunk.data(), static_cast<std::size_t>(got));
}

bool DosTextFile::read_whole(std::size_t limit) {
  std::string bytes;
  for (std::string_view chunk = read_chunk(); !chunk.empty(); chunk = read_chunk()) {
    // The bytes kept never exceed the limit, so the subtraction cannot wrap. With a limit of 5000
    // and 4096 bytes kept, 904 more fit and a chunk of 905 is refused.
    if (chunk.size() > limit - bytes.size()) {
      // The file stays open with its position moved on, and m_lines is left as it was.
      m_problem = FileProblem::too_large;
      return false;
    }
    bytes.append(chunk);
  }
  m_lines = DosTextLines(std::move(bytes));
  return true;
}

void DosTextFile::close() {
  if (m_fd >= 0)
    ::close(m_fd);
  // Marks the file closed, so a second close(), such as the destructor's, does not close a number
  // the system has since given to another file.
  m_fd = -1;
}

bool dos_file_readable(std::string_view dos_path) {
  const OutsideFile file = open_outside_file(host_path(dos_path));
  if (file.fd < 0)
    return false;
  ::close(file.fd);
  return true;
}

int dos_erase(std::string_view dos_path, std::string* erased_name) {
  const std::string path = host_path(dos_path);
  if (path.empty())
    return dos_error::none;
  // No file there, or not even its folder: nothing to erase.
  const auto absent = [](int error) { return error == ENOENT || error == ENOTDIR; };
  struct stat info {};
  // lstat looks at a link itself, so a link to a folder passes the folder test below and the
  // unlink removes the link, not its target.
  if (::lstat(path.c_str(), &info) != 0)
    return absent(errno) ? dos_error::none : open_error(errno, path, false);
  if (S_ISDIR(info.st_mode))
    return dos_error::access_denied;
  // A file that vanishes between the lstat and this call still counts as erased, but erased_name
  // is then left untouched.
  if (::unlink(path.c_str()) != 0)
    return absent(errno) ? dos_error::none : open_error(errno, path, false);
  if (erased_name != nullptr)
    *erased_name = name_of(path);
  return dos_error::none;
}

DosRecordFile::~DosRecordFile() {
  close();
}

bool DosRecordFile::open_read(std::string_view dos_path) {
  close();
  m_path = std::string(dos_path);
  const OutsideFile file = open_outside_file(host_path(dos_path));
  m_fd = file.fd;
  m_error = file.error;
  m_problem = file.problem;
  return m_fd >= 0;
}

void DosRecordFile::read_record(std::array<uint8_t, record_size>& record) {
  if (m_fd < 0)
    run_error(file_not_open);
  std::size_t have = 0;
  // One read may return less than asked: after 100 bytes the next pass asks for the remaining 28
  // and stores them behind the first.
  while (have < record_size) {
    const ssize_t got = read_interruptible(m_fd, record.data() + have, record_size - have);
    if (got < 0) {
      run_error(runtime_error::disk_read_error,
                "Reading " + dos_fexpand(m_path) + ": " + host_error_words(errno));
    }
    // The end of the file is an error even before a record's first byte, so a caller must know
    // from elsewhere how many records to ask for.
    if (got == 0) {
      run_error(runtime_error::disk_read_error, "Reading " + dos_fexpand(m_path) +
                                                    ": the file ends inside a record of " +
                                                    std::to_string(record_size) + " bytes");
    }
    have += static_cast<std::size_t>(got);
  }
}

void DosRecordFile::close() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
}

}  // namespace talok
