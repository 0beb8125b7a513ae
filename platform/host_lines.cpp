// Registry of the host lines behind COM1 to COM4.
#include <array>
#include <cstdlib>
#include <string>

#include "platform/host_line.h"
#include "platform/serial_pc.h"

namespace talok {

namespace {
// Indexed by port number itself, so slot 0 stays empty and 1 to 4 are COM1 to COM4.
std::array<std::shared_ptr<HostLine>, 5>& lines() {
  static std::array<std::shared_ptr<HostLine>, 5> table;
  return table;
}
}  // namespace

void set_host_line(int port, std::shared_ptr<HostLine> line) {
  if (port >= 1 && port <= 4)
    lines()[port] = std::move(line);
}

// The returned share keeps the line alive even if the table's entry is replaced meanwhile.
std::shared_ptr<HostLine> host_line_shared(int port) {
  if (port < 1 || port > 4)
    return nullptr;
  return lines()[port];
}

// Borrowed: valid only while the table or another owner holds the line.
HostLine* host_line(int port) {
  return host_line_shared(port).get();
}

void host_lines_reset() {
  // Done while the table still holds the lines; the fill then drops its references.
  serial_hardware_reset();
  lines().fill(nullptr);
}

bool host_line_on_stdio(int port) {
  const std::string name = "TALOK_COM" + std::to_string(port);
  const char* value = std::getenv(name.c_str());
  return value == nullptr || std::string(value) == "stdio";
}

void host_lines_flush() {
  for (auto& line : lines()) {
    if (line)
      line->flush();
  }
}

}  // namespace talok
