// The environment and the program's command line, as DOS hands them to a program.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"

namespace talok {

namespace {
std::vector<std::string>& command_line() {
  static std::vector<std::string> parameters;
  return parameters;
}
}  // namespace

std::string dos_getenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::string(value) : std::string();
}

void set_command_line(std::vector<std::string> parameters) {
  command_line() = std::move(parameters);
}

int param_count() {
  return static_cast<int>(command_line().size());
}

std::string param_str(int index) {
  if (index < 1 || index > param_count())
    return {};
  return command_line()[static_cast<std::size_t>(index - 1)];
}

}  // namespace talok
