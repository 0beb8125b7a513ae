// Registry of the host lines behind COM1 to COM4, made from TALOK_COM<n> at
// first use: a device path (a serial device or a pty), "stdio" (the default),
// "fd:N" or "tcp:HOST:PORT".
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/lines/board_log.h"
#include "platform/lines/caller_line.h"
#include "platform/lines/fd_line.h"
#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/lines/line_registry.h"
#include "platform/lines/tcp_connect.h"
#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"

namespace talok {

struct LineRegistry::State {
  State(LineDispatcher& its_loop, WaitingPointHook its_flush_hook)
      : loop(its_loop), flush_hook(its_flush_hook) {}
  LineDispatcher& loop;
  WaitingPointHook flush_hook;
  std::array<std::shared_ptr<HostLine>, 5> lines;
  std::array<bool, 5> looked_up{};
  // Settings the board gave in its drop file, in place of TALOK_COM<n>.
  std::array<std::string, 5> settings;
  // The address the command line gave for the caller's line: it stands
  // behind whichever port the call is on, in place of every other setting.
  std::string caller_address;
  // Why a port's line could not be made, where the words say more than
  // "cannot be opened".
  std::array<std::string, 5> problems;
  bool flush_hook_added = false;
  // What the drop file says of the caller's terminal (see
  // set_caller_terminal_ansi).
  bool caller_terminal_ansi = true;
  int32_t caller_line_speed = 0;
  bool charset_switched = false;
};

LineRegistry::LineRegistry(LineDispatcher& loop, WaitingPointHook flush_hook)
    : m_state(std::make_unique<State>(loop, flush_hook)) {}
LineRegistry::~LineRegistry() = default;

LineDispatcher& LineRegistry::loop() {
  return m_state->loop;
}

namespace {

constexpr std::string_view tcp_prefix = "tcp:";

bool is_connection(const std::string& setting) {
  return setting.rfind(tcp_prefix, 0) == 0;
}

std::string line_setting(const LineRegistry::State& table, int port) {
  if (!table.caller_address.empty())
    return std::string(tcp_prefix) + table.caller_address;
  if (port >= 1 && port <= 4 && !table.settings[port].empty())
    return table.settings[port];
  const std::string name = "TALOK_COM" + std::to_string(port);
  const char* value = std::getenv(name.c_str());
  return value == nullptr || *value == '\0' ? std::string("stdio") : std::string(value);
}

void report(int port, const std::string& setting, const char* problem) {
  log_to_stderr("talok: COM" + std::to_string(port) + ": " + setting + ": " + problem);
}

// Two files are the same terminal when they are one character device
// (reached through any path), else when they are one file.
bool same_file(const struct stat& first, const struct stat& second) {
  if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode))
    return first.st_rdev == second.st_rdev;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool same_file(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0)
    return false;
  return same_file(first, second);
}

// The descriptor a setting "fd:N" names, or -1.
int descriptor_of(const std::string& setting) {
  if (setting.rfind("fd:", 0) != 0)
    return -1;
  int fd = -1;
  const char* first = setting.data() + 3;
  const char* last = setting.data() + setting.size();
  const auto [end, error] = std::from_chars(first, last, fd);
  if (error != std::errc() || end != last || first == last || fd < 0)
    return -1;
  return fd;
}

// Standard error is the same file as the line this setting names.
bool stderr_is_line_of(const std::string& setting) {
  // A connection is made for the call: nothing the door inherited is it.
  if (is_connection(setting))
    return false;
  if (setting == "stdio")
    return same_file(STDERR_FILENO, STDIN_FILENO) || same_file(STDERR_FILENO, STDOUT_FILENO);
  if (setting.rfind("fd:", 0) == 0) {
    const int fd = descriptor_of(setting);
    return fd >= 0 && same_file(STDERR_FILENO, fd);
  }
  struct stat log {};
  struct stat device {};
  return fstat(STDERR_FILENO, &log) == 0 && stat(setting.c_str(), &device) == 0 &&
         same_file(log, device);
}

// "a" or "an", as the words that follow are said: a word in small letters
// by its first letter, an abbreviation by how its first letter is named.
std::string with_article(const std::string& words) {
  const char first = words.empty() ? ' ' : words[0];
  const std::size_t word_end = words.find(' ');
  const std::string word = words.substr(0, word_end);
  const bool abbreviation = word.size() > 1 && std::all_of(word.begin(), word.end(), [](char ch) {
                              return ch >= 'A' && ch <= 'Z';
                            });
  const bool vowel = abbreviation
                         ? std::string_view("AEFHILMNORSX").find(first) != std::string_view::npos
                         : std::string_view("aeiou").find(first) != std::string_view::npos;
  return (vowel ? "an " : "a ") + words;
}

// A socket's family and type as a sysop names them; empty for a family with
// no common name.
std::string socket_kind(int family, int type, int protocol) {
  if (family == AF_UNIX) {
    switch (type) {
      case SOCK_DGRAM:
        return "Unix datagram";
      case SOCK_SEQPACKET:
        return "Unix seqpacket";
      default:
        return "Unix";
    }
  }
  if (family == AF_INET || family == AF_INET6) {
    switch (type) {
      case SOCK_STREAM:
        return protocol == IPPROTO_SCTP ? "SCTP" : "TCP";
      case SOCK_DGRAM:
        return protocol == IPPROTO_ICMP || protocol == IPPROTO_ICMPV6 ? "ping" : "UDP";
      case SOCK_SEQPACKET:
        return "SCTP";
      default:
        return "raw IP";
    }
  }
  switch (family) {
    case AF_NETLINK:
      return "netlink";
    case AF_PACKET:
      return "packet";
    default:
      return {};
  }
}

int socket_option(int fd, int option) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0)
    return 0;
  return value;
}

// Empty for a connected stream, which carries a caller's bytes as they were
// sent. A datagram or seqpacket socket, connected or not, would cut what the
// caller typed into messages and lose the rest of any one longer than a read.
std::string socket_words(int fd) {
  const int type = socket_option(fd, SO_TYPE);
  const int family = socket_option(fd, SO_DOMAIN);
  std::string state;
  if (type == SOCK_STREAM) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (socket_option(fd, SO_ACCEPTCONN) != 0)
      state = "listening ";
    else if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
      state = "unconnected ";
    else
      return {};
  }
  const std::string kind = socket_kind(family, type, socket_option(fd, SO_PROTOCOL));
  if (kind.empty())
    return with_article(state + "socket of address family " + std::to_string(family));
  return with_article(state + kind + " socket");
}

constexpr const char* unknown_kind = "a descriptor of an unknown kind";

// What the kernel calls a descriptor of no file ("anon_inode:[eventfd]").
std::string anonymous_words(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[256];
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0)
    return unknown_kind;
  std::string name(target, static_cast<std::size_t>(length));
  constexpr std::string_view anonymous = "anon_inode:";
  if (name.rfind(anonymous, 0) == 0)
    name.erase(0, anonymous.size());
  std::erase(name, '[');
  std::erase(name, ']');
  return "an anonymous " + name;
}

// Empty for a descriptor that can carry a caller both ways; else what it is.
std::string descriptor_words(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0)
    return unknown_kind;
  if (S_ISSOCK(status.st_mode))
    return socket_words(fd);
  if (isatty(fd) != 0) {
    switch (fcntl(fd, F_GETFL) & O_ACCMODE) {
      case O_RDONLY:
        return "a read-only terminal";
      case O_WRONLY:
        return "a write-only terminal";
      default:
        return {};
    }
  }
  // A pipe carries one way only; a file or a device that is no terminal
  // carries no caller at all.
  switch (status.st_mode & S_IFMT) {
    case S_IFIFO:
      return "a pipe";
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFCHR:
      return "a device that is no terminal";
    case S_IFBLK:
      return "a block device";
    default:
      return anonymous_words(fd);
  }
}

bool has_modem_lines(int fd) {
  int bits = 0;
  return ioctl(fd, TIOCMGET, &bits) == 0;
}

std::shared_ptr<FdLine> open_stdio() {
  FdLineSetup setup;
  setup.in_fd = STDIN_FILENO;
  setup.out_fd = STDOUT_FILENO;
  setup.hangup_signal = true;
  auto line = std::make_shared<FdLine>(setup);
  // A terminal on standard input and output is one line (the board's pty or
  // a serial device it handed down): raw once, by its input side.
  if (!line->terminal().take(STDIN_FILENO, LineKind::caller_terminal) &&
      isatty(STDOUT_FILENO) != 0) {
    line->terminal().take(STDOUT_FILENO, LineKind::caller_terminal);
  }
  line->in_flags().take(STDIN_FILENO);
  line->out_flags().take(STDOUT_FILENO);
  // A pty tells the door of the caller's hang-up by SIGHUP.
  signals_set_sighup_is_caller_hangup(true);
  return line;
}

std::shared_ptr<FdLine> open_descriptor(int port, const std::string& setting, int fd, bool owned) {
  if (fcntl(fd, F_GETFD) < 0) {
    report(port, setting, std::strerror(errno));
    return nullptr;
  }
  FdLineSetup setup;
  setup.in_fd = fd;
  setup.out_fd = fd;
  setup.owns_fds = owned;
  setup.modem_lines = isatty(fd) != 0 && has_modem_lines(fd);
  auto line = std::make_shared<FdLine>(setup);
  // A device named by its path is a serial device; a terminal handed down
  // is the caller's terminal.
  line->terminal().take(fd, owned ? LineKind::serial_device : LineKind::caller_terminal);
  line->in_flags().take(fd);
  return line;
}

// The board listens and relays the caller once the door has connected; a
// board that is not there ends the call before it begins, said in the
// system's words.
std::shared_ptr<FdLine> open_connection(LineRegistry::State& table, int port,
                                        const std::string& setting) {
  const std::string text = setting.substr(tcp_prefix.size());
  const TcpAddressParse parsed = parse_tcp_address(text);
  if (!parsed.address) {
    table.problems[port] = tcp_connect_error(text, parsed.problem);
    return nullptr;
  }
  const TcpConnection connection = tcp_connect(table.loop, *parsed.address);
  if (connection.fd < 0) {
    table.problems[port] = tcp_connect_error(text, connection.problem);
    return nullptr;
  }
  FdLineSetup setup;
  setup.in_fd = connection.fd;
  setup.out_fd = connection.fd;
  setup.owns_fds = true;
  return std::make_shared<FdLine>(setup);
}

std::shared_ptr<FdLine> open_setting(LineRegistry::State& table, int port,
                                     const std::string& setting) {
  if (is_connection(setting))
    return open_connection(table, port, setting);
  if (setting == "stdio")
    return open_stdio();
  if (setting.rfind("fd:", 0) == 0) {
    const int fd = descriptor_of(setting);
    if (fd < 0) {
      report(port, setting, "not a descriptor number");
      return nullptr;
    }
    return open_descriptor(port, setting, fd, false);
  }
  const int fd = open(setting.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    report(port, setting, std::strerror(errno));
    return nullptr;
  }
  return open_descriptor(port, setting, fd, true);
}

std::shared_ptr<HostLine> make_line(LineRegistry& registry, int port) {
  LineRegistry::State& table = registry.state();
  const std::string setting = line_setting(table, port);
  std::shared_ptr<FdLine> line = open_setting(table, port, setting);
  if (!line)
    return nullptr;
  // The start judged standard error by every line a setting might name,
  // standard input and output among them; now the call's line is known (the
  // descriptor DOOR32.SYS names, the device of TALOK_COM<n>), and only it
  // keeps the board's log off standard error. A board that hands the socket
  // down with standard output and error one log gets its log back.
  log_caller_line_opened(line->in_fd(), line->out_fd());
  add_shutdown_step([line] { line->finish(); });
  if (!table.flush_hook_added && table.flush_hook != nullptr) {
    table.flush_hook_added = true;
    add_waiting_point_hook(table.flush_hook);
  }
  // What today's clients put on the line is adapted here, once for both
  // drivers. A device the door opens by its path, or one with modem lines
  // however it was handed down, is a serial line, whose bytes take the
  // call's speed to cross.
  const int in_fd = line->in_fd();
  const bool by_path = !is_connection(setting) && setting != "stdio" && descriptor_of(setting) < 0;
  const bool serial = by_path || (isatty(in_fd) != 0 && has_modem_lines(in_fd));
  return start_caller_line(
      registry, std::move(line), in_fd,
      is_connection(setting) ? LineOrigin::connected_by_door : LineOrigin::handed_down,
      serial ? table.caller_line_speed : 0);
}

}  // namespace

void LineRegistry::set_line(int port, std::shared_ptr<HostLine> line) {
  if (port < 1 || port > 4)
    return;
  m_state->lines[port] = std::move(line);
  m_state->looked_up[port] = true;
}

std::shared_ptr<HostLine> LineRegistry::line(int port) {
  if (port < 1 || port > 4)
    return nullptr;
  State& table = *m_state;
  if (!table.looked_up[port]) {
    table.looked_up[port] = true;
    table.lines[port] = make_line(*this, port);
  }
  return table.lines[port];
}

void LineRegistry::set_caller_terminal_ansi(bool ansi) {
  m_state->caller_terminal_ansi = ansi;
}

bool LineRegistry::caller_terminal_ansi() const {
  return m_state->caller_terminal_ansi;
}

void LineRegistry::set_caller_line_speed(int32_t bits_per_second) {
  m_state->caller_line_speed = bits_per_second;
}

void LineRegistry::note_charset_switch() {
  m_state->charset_switched = true;
}

bool LineRegistry::take_charset_switch() {
  return std::exchange(m_state->charset_switched, false);
}

void LineRegistry::reset() {
  State& table = *m_state;
  table.lines.fill(nullptr);
  table.looked_up.fill(false);
  table.settings.fill(std::string());
  table.caller_address.clear();
  table.problems.fill(std::string());
  table.flush_hook_added = false;
  table.caller_terminal_ansi = true;
  table.caller_line_speed = 0;
  table.charset_switched = false;
}

void LineRegistry::set_setting(int port, std::string setting) {
  if (port >= 1 && port <= 4)
    m_state->settings[port] = std::move(setting);
}

void LineRegistry::set_caller_address(std::string address) {
  m_state->caller_address = std::move(address);
  // Standard error may have been the caller's line while the caller could
  // be on standard input and output; a caller on a connection is not.
  if (!m_state->caller_address.empty())
    set_stderr_is_caller_line(false);
}

bool LineRegistry::caller_address_given() const {
  return !m_state->caller_address.empty();
}

bool LineRegistry::connected_by_door(int port) const {
  return is_connection(line_setting(*m_state, port));
}

std::string LineRegistry::problem(int port) const {
  if (port < 1 || port > 4)
    return {};
  return m_state->problems[port];
}

HostDescriptor host_descriptor_check(int fd) {
  if (fd <= STDERR_FILENO)
    return {};
  // Whatever is handed down across the exec that started the door is open
  // without close-on-exec; the door opens each of its own descriptors (its
  // wake-up events, which take the low numbers a board may still write)
  // with it. One of those was not handed down, as one not open was not.
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0)
    return {};
  const std::string what = descriptor_words(fd);
  if (what.empty())
    return {HostDescriptor::Use::caller_line, {}};
  return {HostDescriptor::Use::no_line, what};
}

bool LineRegistry::stderr_may_be_a_caller_line() const {
  for (int port = 1; port <= 4; ++port) {
    if (stderr_is_line_of(line_setting(*m_state, port)))
      return true;
  }
  return false;
}

std::string LineRegistry::setting(int port) const {
  return line_setting(*m_state, port);
}

bool LineRegistry::on_stdio(int port) const {
  return line_setting(*m_state, port) == "stdio";
}

void LineRegistry::flush() {
  for (auto& line : m_state->lines) {
    if (line)
      line->flush();
  }
}

}  // namespace talok
