// Text output that appears under its name only once it is complete, in a
// file nobody else can have prepared: an unnamed file of the folder
// (O_TMPFILE) where the file system has them, else a new file under a random
// name (O_EXCL, O_NOFOLLOW). A FIFO, a hard link or an open file planted
// under any name the door might use is never written to.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include "platform/dos/dos_files.h"
#include "platform/dos/host_file_calls.h"
#include "platform/dos/short_str.h"
#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

// An operation on a file that is not open, as DOS reports it.
constexpr int file_not_open = 103;
// The temporary name of an output: the prefix, the final name, a dash, the
// random part and the suffix. The leading dot keeps it out of a board's way.
constexpr std::string_view temp_prefix = ".talok-";
constexpr std::string_view temp_suffix = ".tmp";
constexpr std::size_t random_part_length = 16;
// A random name that happens to be taken is drawn again, this many times.
constexpr int name_attempts = 16;

struct OutputState {
  // Named temporary files not yet renamed onto their names, so that any
  // halt removes them.
  std::map<uint64_t, std::string> temp_paths;
  uint64_t next_id = 1;
  bool unnamed_allowed = true;
};

OutputState& output_state() {
  static OutputState state;
  return state;
}

uint64_t remember_temp(const std::string& path) {
  OutputState& state = output_state();
  const uint64_t id = state.next_id++;
  state.temp_paths[id] = path;
  add_shutdown_step([id] {
    auto& paths = output_state().temp_paths;
    if (const auto entry = paths.find(id); entry != paths.end()) {
      ::unlink(entry->second.c_str());
      paths.erase(entry);
    }
  });
  return id;
}

void forget_temp(uint64_t id, bool remove_file) {
  auto& paths = output_state().temp_paths;
  const auto entry = paths.find(id);
  if (entry == paths.end())
    return;
  if (remove_file)
    ::unlink(entry->second.c_str());
  paths.erase(entry);
}

std::string in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty())
    return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string temp_name(const std::string& final_name) {
  return std::string(temp_prefix) + final_name + "-" + random_name_part() +
         std::string(temp_suffix);
}

bool is_hex_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
}

// A temporary name that an output of final_name (in capitals) gave.
bool is_temp_name_of(std::string_view entry, const std::string& final_name) {
  const std::size_t length =
      temp_prefix.size() + final_name.size() + 1 + random_part_length + temp_suffix.size();
  if (entry.size() != length || !entry.starts_with(temp_prefix) || !entry.ends_with(temp_suffix))
    return false;
  const std::string_view named = entry.substr(temp_prefix.size(), final_name.size());
  if (upcase_str(named) != final_name || entry[temp_prefix.size() + final_name.size()] != '-')
    return false;
  const std::string_view random =
      entry.substr(temp_prefix.size() + final_name.size() + 1, random_part_length);
  for (const char ch : random) {
    if (!is_hex_digit(ch))
      return false;
  }
  return true;
}

// The file is ours alone: a regular file with the links it should have (none
// for an unnamed file, one for a named one).
bool is_fresh_file(int fd, nlink_t links) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == links;
}

std::string descriptor_link(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file is named later through its descriptor's link in /proc.
bool can_be_named(int fd) {
  return ::access(descriptor_link(fd).c_str(), F_OK) == 0;
}

// The file system, or the kernel, has no unnamed files.
bool no_unnamed_files(int host_errno) {
  return host_errno == EOPNOTSUPP || host_errno == EISDIR || host_errno == EINVAL;
}

// Why creating or naming a file failed.
OutputProblem creation_problem(int host_errno) {
  switch (host_errno) {
    case ENOENT:
      return OutputProblem::no_folder;
    case ENOTDIR:
      return OutputProblem::not_a_folder;
    case EACCES:
    case EPERM:
    case EROFS:
      return OutputProblem::not_writable;
    case EISDIR:
      return OutputProblem::name_is_folder;
    case ENOSPC:
    case EDQUOT:
      return OutputProblem::disk_full;
    case EIO:
      return OutputProblem::disk_error;
    default:
      return OutputProblem::other;
  }
}

// Why a write or a sync failed: the room ran out, or the disk failed.
OutputProblem write_problem(int host_errno) {
  return host_errno == ENOSPC || host_errno == EDQUOT || host_errno == EFBIG
             ? OutputProblem::disk_full
             : OutputProblem::disk_error;
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  fsync_interruptible(fd);  // the new name survives a crash of the machine
  ::close(fd);
}

}  // namespace

void dos_output_allow_unnamed_files(bool allowed) {
  output_state().unnamed_allowed = allowed;
}

DosTextOutput::~DosTextOutput() {
  abandon();
}

void DosTextOutput::abandon() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  m_unnamed = false;
  forget_temp(m_cleanup_id, true);
  m_cleanup_id = 0;
}

void DosTextOutput::create(std::string_view dos_path) {
  abandon();
  m_dos_path = std::string(dos_path);
  m_host_path = host_path(dos_path);
  m_temp_path.clear();
  m_error = dos_error::none;
  m_problem = OutputProblem::none;
  m_error_detail.clear();
  if (m_host_path.empty()) {
    m_error = dos_error::path_not_found;
    m_problem = OutputProblem::no_folder;
    m_error_detail = "Creating " + m_dos_path + ": its folder does not exist";
    return;
  }
  if (is_folder(m_host_path)) {
    m_error = dos_error::access_denied;
    m_problem = OutputProblem::name_is_folder;
    m_error_detail = "Creating " + dos_fexpand(m_dos_path) + ": a folder has that name";
    return;
  }
  const std::string folder = folder_of(m_host_path);
  if (output_state().unnamed_allowed) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 && can_be_named(fd) && is_fresh_file(fd, 0)) {
      m_fd = fd;
      m_unnamed = true;
      return;
    }
    if (fd >= 0) {
      ::close(fd);
    } else if (!no_unnamed_files(errno)) {
      m_problem = creation_problem(errno);
      m_error = open_error(errno, m_host_path, true);
      m_error_detail = failure_words("Creating", errno);
      return;
    }
  }
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    const std::string path = in_folder(folder, temp_name(name_of(m_host_path)));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
      continue;
    if (fd < 0) {
      m_problem = creation_problem(errno);
      m_error = open_error(errno, path, true);
      m_error_detail = failure_words("Creating", errno);
      return;
    }
    m_cleanup_id = remember_temp(path);
    m_fd = fd;
    m_temp_path = path;
    if (!is_fresh_file(fd, 1)) {
      abandon();
      m_error = dos_error::access_denied;
      m_problem = OutputProblem::other;
      m_error_detail = "Creating " + dos_fexpand(m_dos_path) + ": another link reaches the file";
    }
    return;
  }
  m_error = dos_error::access_denied;
  m_problem = OutputProblem::other;
  m_error_detail = "Creating " + dos_fexpand(m_dos_path) + ": no free temporary name";
}

void DosTextOutput::fail(int code, OutputProblem problem, const std::string& detail) {
  abandon();
  m_error = code;
  m_problem = problem;
  // Told once: a handler that ends up here again goes straight on.
  if (const FailureHandler handler = std::exchange(m_failure_handler, nullptr))
    handler(code, problem);
  run_error(code, detail);
}

std::string DosTextOutput::failure_words(std::string_view doing, int host_errno) const {
  return std::string(doing) + " " + dos_fexpand(m_dos_path) + ": " + host_error_words(host_errno);
}

void DosTextOutput::check_open() {
  if (m_error != dos_error::none)
    fail(m_error, m_problem, m_error_detail);
  if (m_fd < 0)
    fail(file_not_open, OutputProblem::other);
}

void DosTextOutput::write(std::string_view text) {
  check_open();
  errno = 0;
  if (!write_interruptible(m_fd, text.data(), text.size())) {
    const int failure = errno;
    fail(runtime_error::disk_write_error, write_problem(failure),
         failure_words("Writing", failure));
  }
}

void DosTextOutput::write_line(std::string_view text) {
  write(text);
  write("\r\n");
}

// The complete unnamed file gets a temporary name beside its own, to be
// renamed onto that: a link straight to its own name would not replace a
// file already there.
void DosTextOutput::name_unnamed_file() {
  const std::string folder = folder_of(m_host_path);
  const std::string link = descriptor_link(m_fd);
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    const std::string path = in_folder(folder, temp_name(name_of(m_host_path)));
    m_cleanup_id = remember_temp(path);
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      m_temp_path = path;
      m_unnamed = false;
      return;
    }
    const int failure = errno;
    forget_temp(m_cleanup_id, false);
    m_cleanup_id = 0;
    if (failure != EEXIST)
      fail(open_error(failure, path, true), creation_problem(failure),
           failure_words("Naming", failure));
  }
  fail(dos_error::access_denied, OutputProblem::other,
       "Naming " + dos_fexpand(m_dos_path) + ": no free name");
}

void DosTextOutput::close() {
  check_open();
  errno = 0;
  if (!fsync_interruptible(m_fd)) {
    const int failure = errno;
    fail(runtime_error::disk_write_error, write_problem(failure),
         failure_words("Writing", failure));
  }
  if (m_unnamed)
    name_unnamed_file();
  // A link that somebody added to the file meanwhile would let them reach
  // the description: it is not given its name.
  if (!is_fresh_file(m_fd, 1)) {
    fail(dos_error::access_denied, OutputProblem::other,
         "Naming " + dos_fexpand(m_dos_path) + ": another link reaches the file");
  }
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    const int failure = errno;
    fail(runtime_error::disk_write_error, write_problem(failure),
         failure_words("Writing", failure));
  }
  // Looked up again: a file of the same name in another case that appeared
  // meanwhile is replaced too, never left beside ours.
  const std::string final_path = host_path(m_dos_path);
  if (::rename(m_temp_path.c_str(), final_path.c_str()) != 0) {
    const int failure = errno;
    fail(open_error(failure, final_path, true), creation_problem(failure),
         failure_words("Naming", failure));
  }
  forget_temp(m_cleanup_id, false);
  m_cleanup_id = 0;
  sync_folder(folder_of(final_path));
}

OutputTrial dos_output_trial(std::string_view dos_path) {
  DosTextOutput trial;
  trial.create(dos_path);
  return OutputTrial{trial.error(), trial.problem()};
}  // the trial file goes with the output

int dos_erase_abandoned_outputs(std::string_view dos_path, std::string* failed_path) {
  // Only the folder is looked up: its listing below is the one read of it,
  // and the temporaries are told by the name in any case.
  std::size_t cut = dos_path.find_last_of("\\/");
  if (cut == std::string_view::npos && dos_path.size() >= 2 && dos_path[1] == ':')
    cut = 1;  // "C:NAME": the drive's folder
  const std::string_view dos_name =
      cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
  if (dos_name.empty())
    return dos_error::none;
  const std::string folder =
      cut == std::string_view::npos ? std::string() : host_path(dos_path.substr(0, cut + 1));
  const std::string path = in_folder(folder, std::string(dos_name));
  DIR* entries = ::opendir(folder.empty() ? "." : folder.c_str());
  if (entries == nullptr) {
    // No folder: nothing was left in it.
    if (errno == ENOENT || errno == ENOTDIR)
      return dos_error::none;
    if (failed_path != nullptr)
      *failed_path = folder;
    return open_error(errno, folder, false);
  }
  const std::string final_name = upcase_str(std::string(dos_name));
  int result = dos_error::none;
  while (const dirent* entry = ::readdir(entries)) {
    if (!is_temp_name_of(entry->d_name, final_name))
      continue;
    if (::unlinkat(::dirfd(entries), entry->d_name, 0) != 0 && errno != ENOENT &&
        result == dos_error::none) {
      result = open_error(errno, path, false);
      if (failed_path != nullptr)
        *failed_path = in_folder(folder, entry->d_name);
    }
  }
  ::closedir(entries);
  return result;
}

}  // namespace talok
