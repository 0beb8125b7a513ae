// DOS file services on host files: text files read whole and split into DOS
// lines, 128-byte record files, and text output that appears under its name
// only once it is complete.
#include "platform/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/exit_chain.h"

namespace talok {

namespace {

// Not a code a failing host call gives: an operation on a file that is not
// open, as DOS reports it.
constexpr int file_not_open = 103;
constexpr int too_many_open_files = 4;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The DOS code of a failed open or create of the host file.
int open_error(int host_errno, const std::string& path, bool creating) {
  switch (host_errno) {
    case ENOENT:
      // A missing file in an existing folder, else the folder is missing.
      return (!creating && is_folder(folder_of(path))) ? dos_error::file_not_found
                                                       : dos_error::path_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos_error::path_not_found;
    case EMFILE:
    case ENFILE:
      return too_many_open_files;
    case ENOSPC:
    case EDQUOT:
      return dos_error::disk_write;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY and the like
      return dos_error::access_denied;
  }
}

int open_host_file(const std::string& path, int flags, int& error) {
  if (path.empty()) {
    error = dos_error::file_not_found;
    return -1;
  }
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    error = open_error(errno, path, false);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    error = dos_error::access_denied;  // a folder is not a file DOS opens
    return -1;
  }
  error = dos_error::none;
  return fd;
}

// Temporary description files not yet renamed onto their names, so that any
// halt removes them.
struct PendingOutputs {
  std::map<uint64_t, std::string> temp_paths;
  uint64_t next_id = 1;
};

PendingOutputs& pending_outputs() {
  static PendingOutputs pending;
  return pending;
}

void forget_temp(uint64_t id, bool remove_file) {
  auto& paths = pending_outputs().temp_paths;
  const auto entry = paths.find(id);
  if (entry == paths.end())
    return;
  if (remove_file)
    ::unlink(entry->second.c_str());
  paths.erase(entry);
}

}  // namespace

bool DosTextFile::open_read(std::string_view dos_path) {
  m_lines = DosTextLines();
  const int fd = open_host_file(host_path(dos_path), O_RDONLY, m_error);
  if (fd < 0)
    return false;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      ::close(fd);
      run_error(runtime_error::disk_read_error);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  m_lines = DosTextLines(std::move(bytes));
  return true;
}

bool dos_file_readable(std::string_view dos_path) {
  int error = 0;
  const int fd = open_host_file(host_path(dos_path), O_RDONLY, error);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

int dos_erase(std::string_view dos_path, std::string* erased_name) {
  const std::string path = host_path(dos_path);
  if (path.empty())
    return dos_error::none;
  // No file there, or not even its folder: nothing to erase.
  const auto absent = [](int error) { return error == ENOENT || error == ENOTDIR; };
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return absent(errno) ? dos_error::none : open_error(errno, path, false);
  if (S_ISDIR(info.st_mode))
    return dos_error::access_denied;
  if (::unlink(path.c_str()) != 0)
    return absent(errno) ? dos_error::none : open_error(errno, path, false);
  if (erased_name != nullptr) {
    const std::size_t slash = path.rfind('/');
    *erased_name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return dos_error::none;
}

DosRecordFile::~DosRecordFile() {
  close();
}

bool DosRecordFile::open_read_write(std::string_view dos_path) {
  close();
  m_fd = open_host_file(host_path(dos_path), O_RDWR, m_error);
  return m_fd >= 0;
}

void DosRecordFile::read_record(std::array<uint8_t, record_size>& record) {
  if (m_fd < 0)
    run_error(file_not_open);
  std::size_t have = 0;
  while (have < record_size) {
    const ssize_t got = ::read(m_fd, record.data() + have, record_size - have);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      run_error(runtime_error::disk_read_error);
    have += static_cast<std::size_t>(got);
  }
}

void DosRecordFile::close() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
}

DosTextOutput::~DosTextOutput() {
  abandon();
}

void DosTextOutput::abandon() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  forget_temp(m_cleanup_id, true);
  m_cleanup_id = 0;
}

void DosTextOutput::create(std::string_view dos_path) {
  abandon();
  m_dos_path = std::string(dos_path);
  m_host_path = host_path(dos_path);
  m_temp_path.clear();
  m_error = dos_error::none;
  if (m_host_path.empty()) {
    m_error = dos_error::path_not_found;
    return;
  }
  if (is_folder(m_host_path)) {
    m_error = dos_error::access_denied;
    return;
  }
  // The text is written beside its final name under a name no board takes
  // for a description, and renamed onto it once complete.
  PendingOutputs& pending = pending_outputs();
  const uint64_t id = pending.next_id++;
  const std::string folder = folder_of(m_host_path);
  const std::string temp_name =
      ".talok-" + std::to_string(::getpid()) + "-" + std::to_string(id) + ".tmp";
  m_temp_path = folder.empty() ? temp_name : (folder == "/" ? "/" : folder + "/") + temp_name;
  m_fd = ::open(m_temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (m_fd < 0) {
    m_error = open_error(errno, m_temp_path, true);
    m_temp_path.clear();
    return;
  }
  m_cleanup_id = id;
  pending.temp_paths[id] = m_temp_path;
  add_shutdown_step([id] { forget_temp(id, true); });
}

void DosTextOutput::check_open() {
  if (m_error != dos_error::none)
    run_error(m_error);
  if (m_fd < 0)
    run_error(file_not_open);
}

void DosTextOutput::write(std::string_view text) {
  check_open();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(m_fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      run_error(runtime_error::disk_write_error);
    done += static_cast<std::size_t>(put);
  }
}

void DosTextOutput::write_line(std::string_view text) {
  write(text);
  write("\r\n");
}

void DosTextOutput::close() {
  check_open();
  if (::fsync(m_fd) != 0 && errno != EINVAL)
    run_error(runtime_error::disk_write_error);
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0 && errno != EINTR)
    run_error(runtime_error::disk_write_error);
  // Looked up again: a file of the same name in another case that appeared
  // meanwhile is replaced too, never left beside ours.
  const std::string final_path = host_path(m_dos_path);
  if (::rename(m_temp_path.c_str(), final_path.c_str()) != 0) {
    run_error(open_error(errno, final_path, true));
  }
  forget_temp(m_cleanup_id, false);
  m_cleanup_id = 0;
  const std::string folder = folder_of(final_path);
  const int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);  // the new name survives a crash of the machine
    ::close(folder_fd);
  }
}

}  // namespace talok
