#include "platform/lines/socket_peer.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace talok {

namespace {

// A board is a few processes up at most (a shell, a wrapper script, the
// board); a broken table must not keep the door looking for long.
constexpr int ancestors_looked_at = 16;

std::optional<unsigned long> peer_socket_inode(const std::string& local, const std::string& peer) {
  // The far end's socket is the table's entry whose own address is our
  // peer's and whose remote address is ours.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, own, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      if (own == peer && remote == local && inode != 0)
        return inode;
    }
  }
  return std::nullopt;
}

std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  // The command's name, in parentheses, may hold blanks and parentheses of
  // its own: the fields go on after the last ')'.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos)
    return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  if (!(fields >> state >> parent))
    return std::nullopt;
  return parent;
}

bool process_holds_socket(pid_t pid, const std::string& link) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr)
    return false;
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.')
      continue;
    char target[64];
    const std::string path = folder + "/" + entry->d_name;
    const ssize_t size = readlink(path.c_str(), target, sizeof target - 1);
    if (size > 0 &&
        link.compare(0, std::string::npos, target, static_cast<std::size_t>(size)) == 0) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

}  // namespace

std::string proc_net_address(const void* address, unsigned length) {
  char text[64];
  if (length >= sizeof(sockaddr_in) &&
      static_cast<const sockaddr*>(address)->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    // The kernel prints the address's four bytes as one word of the host's
    // order.
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(in.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(in.sin_port)));
    return text;
  }
  if (length >= sizeof(sockaddr_in6) &&
      static_cast<const sockaddr*>(address)->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    uint32_t words[4];
    std::memcpy(words, in6.sin6_addr.s6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", static_cast<unsigned>(words[0]),
                  static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]),
                  static_cast<unsigned>(words[3]), static_cast<unsigned>(ntohs(in6.sin6_port)));
    return text;
  }
  return {};
}

bool tcp_peer_held_by_ancestor(int fd) {
  sockaddr_storage own{};
  sockaddr_storage peer{};
  socklen_t own_size = sizeof own;
  socklen_t peer_size = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return false;
  }
  const std::string local = proc_net_address(&own, own_size);
  const std::string remote = proc_net_address(&peer, peer_size);
  if (local.empty() || remote.empty())
    return false;
  // Only a far end on this host has an entry of its own in the table.
  const std::optional<unsigned long> inode = peer_socket_inode(local, remote);
  if (!inode)
    return false;
  const std::string link = "socket:[" + std::to_string(*inode) + "]";
  pid_t pid = getppid();
  for (int step = 0; step < ancestors_looked_at && pid > 1; ++step) {
    if (process_holds_socket(pid, link))
      return true;
    const std::optional<pid_t> parent = parent_of(pid);
    if (!parent)
      return false;
    pid = *parent;
  }
  return false;
}

}  // namespace talok
