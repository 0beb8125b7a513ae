#include "platform/dos/host_file_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "platform/dos/clock.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

// Not a code a failing host call gives DOS, but what DOS reports when no
// handle is left.
constexpr int too_many_open_files = 4;
// How long a file under another program's lease waits between two tries.
constexpr int lease_retry_ms = 10;

// A file that is there but is no regular file: what it is.
FileProblem problem_of_kind(mode_t mode) {
  if (S_ISDIR(mode))
    return FileProblem::folder;
  if (S_ISFIFO(mode))
    return FileProblem::fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return FileProblem::device;
  if (S_ISSOCK(mode))
    return FileProblem::socket;
  return FileProblem::unopenable;
}

FileProblem problem_of_errno(int host_errno) {
  switch (host_errno) {
    case ENOENT:
    case ENOTDIR:
      return FileProblem::missing;
    case EACCES:
    case EPERM:
      return FileProblem::no_access;
    default:
      return FileProblem::unopenable;
  }
}

OutsideFile refused(mode_t mode) {
  // DOS opens no folder and no device as a file: access denied.
  return OutsideFile{-1, dos_error::access_denied, problem_of_kind(mode)};
}

}  // namespace

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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

OutsideFile open_outside_file(const std::string& path) {
  if (path.empty())
    return OutsideFile{-1, dos_error::file_not_found, FileProblem::missing};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return refused(info.st_mode);
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refused(info.st_mode);
      }
      // Reads of the file itself may block (a network file system); an
      // ending signal cuts them short.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return OutsideFile{fd, dos_error::none, FileProblem::none};
    }
    if (errno == EWOULDBLOCK) {
      delay_ms(lease_retry_ms);
      continue;
    }
    if (errno == EINTR) {
      service_waiting_point();
      continue;
    }
    return OutsideFile{-1, open_error(errno, path, false), problem_of_errno(errno)};
  }
}

ssize_t read_interruptible(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR)
      return got;
    service_waiting_point();
  }
}

bool write_interruptible(int fd, const void* bytes, std::size_t size) {
  const auto* next = static_cast<const char*>(bytes);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t put = ::write(fd, next, left);
    if (put < 0 && errno == EINTR) {
      service_waiting_point();
      continue;
    }
    if (put <= 0)
      return false;
    next += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

bool fsync_interruptible(int fd) {
  for (;;) {
    if (::fsync(fd) == 0 || errno == EINVAL)
      return true;
    if (errno != EINTR)
      return false;
    service_waiting_point();
  }
}

std::string random_name_part() {
  std::array<uint8_t, 8> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(device());
  }
  constexpr const char* digits = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

}  // namespace talok
