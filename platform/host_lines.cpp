// Registry of the host lines behind COM1 to COM4.
// TEMPORARY until the line drivers land: only lines installed by tests exist.
#include <array>
#include <cstdlib>
#include <string>

#include "platform/host_line.h"

namespace talok {

namespace {
std::array<std::shared_ptr<HostLine>, 5>& lines() {
  static std::array<std::shared_ptr<HostLine>, 5> table;
  return table;
}
}  // namespace

void set_host_line(int port, std::shared_ptr<HostLine> line) {
  if (port >= 1 && port <= 4) lines()[port] = std::move(line);
}

HostLine* host_line(int port) {
  if (port < 1 || port > 4) return nullptr;
  return lines()[port].get();
}

void host_lines_reset() { lines().fill(nullptr); }

bool host_line_on_stdio(int port) {
  const std::string name = "TALOK_COM" + std::to_string(port);
  const char* value = std::getenv(name.c_str());
  return value == nullptr || std::string(value) == "stdio";
}

}  // namespace talok
