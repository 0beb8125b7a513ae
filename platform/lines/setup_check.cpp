/*
 * Tells before a call whether a COM port's line and a folder look usable, from descriptor flags,
 * stat and access alone. caller_line_check sorts the setting by its form (stdio, fd:, tcp:), and
 * whatever is left is taken as a device path. Both checks give the reason as text, empty when they
 * found no problem.
 */
#include "platform/lines/setup_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/lines/line_registry.h"

namespace talok {

namespace {

bool descriptor_open(int fd) {
  // F_GETFL fails on a closed descriptor and changes nothing on an open one.
  return fcntl(fd, F_GETFL) >= 0;
}

std::string line_problem(int port, const std::string& text) {
  return "COM" + std::to_string(port) + " cannot carry the call: its line (TALOK_COM" +
         std::to_string(port) + ") " + text;
}

}  // namespace

LineFinding caller_line_check(const LineRegistry& lines, int port) {
  const std::string setting = lines.setting(port);
  if (setting == "stdio") {
    if (!descriptor_open(STDIN_FILENO) || !descriptor_open(STDOUT_FILENO))
      return {"standard input and output", line_problem(port, "stdio: not open")};
    return {"standard input and output", {}};
  }
  if (setting.rfind("fd:", 0) == 0) {
    // Skips the three characters of the prefix: "fd:7" gives 7.
    const int fd = std::atoi(setting.c_str() + 3);
    LineFinding finding{"descriptor " + setting.substr(3), {}};
    if (fd < 0 || !descriptor_open(fd))
      finding.problem = line_problem(port, setting + ": not open");
    return finding;
  }
  if (setting.rfind("tcp:", 0) == 0)
    return {"a connection to " + setting.substr(4) + ", made at the call", {}};
  LineFinding finding{"the device " + setting, {}};
  struct stat status {};
  // stat follows symbolic links, so a link to a device is judged by its target.
  if (stat(setting.c_str(), &status) != 0)
    finding.problem = line_problem(port, setting + ": " + std::strerror(errno));
  else if (access(setting.c_str(), R_OK | W_OK) != 0)
    finding.problem = line_problem(port, setting + ": " + std::strerror(errno));
  return finding;
}

std::string folder_write_problem(const std::string& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0)
    return std::strerror(errno);
  // Comes before the permission test, which a writable, executable plain file would pass.
  if (!S_ISDIR(status.st_mode))
    return "not a folder";
  // Making a file in a folder takes search permission as well as write. access judges by the real
  // user id, not the effective one.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return std::strerror(errno);
  return {};
}

}  // namespace talok
