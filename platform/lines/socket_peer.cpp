#include "platform/lines/socket_peer.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace talok {

namespace {

// A board is a few processes up at most (a shell, a wrapper script, the
// board); a broken table must not keep the door looking for long.
constexpr int ancestors_looked_at = 16;

// The tables are read with stdio, not with streams: a stream links the C++
// locale machinery into the program, whose tables every idle door would keep.
class TextFile {
 public:
  explicit TextFile(const char* path) : file_(std::fopen(path, "re")) {}
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() {
    std::free(line_);
    if (file_ != nullptr)
      std::fclose(file_);
  }

  // The next line without its newline; false at the end or when the file
  // could not be opened.
  bool next(std::string_view& line) {
    if (file_ == nullptr)
      return false;
    const ssize_t length = getline(&line_, &capacity_, file_);
    if (length < 0)
      return false;
    line = std::string_view(line_, static_cast<std::size_t>(length));
    if (!line.empty() && line.back() == '\n')
      line.remove_suffix(1);
    return true;
  }

 private:
  std::FILE* file_;
  char* line_ = nullptr;
  std::size_t capacity_ = 0;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next blank-separated word of text, taken off its front; empty when
// none is left.
std::string_view next_word(std::string_view& text) {
  std::size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_blank(text[end])) ++end;
  const std::string_view word = text.substr(start, end - start);
  text.remove_prefix(end);
  return word;
}

// A decimal number at the front of word, as a stream would read it: the
// digits it starts with, an optional '+' before them.
template <typename Number>
std::optional<Number> leading_number(std::string_view word) {
  if (!word.empty() && word.front() == '+')
    word.remove_prefix(1);
  Number value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end == word.data())
    return std::nullopt;
  return value;
}

std::optional<unsigned long> peer_socket_inode(const std::string& local, const std::string& peer) {
  // The far end's socket is the table's entry whose own address is our
  // peer's and whose remote address is ours.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    TextFile file(table);
    std::string_view line;
    if (!file.next(line))  // the heading
      continue;
    while (file.next(line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::string_view words[10];
      bool complete = true;
      for (std::string_view& word : words) {
        word = next_word(line);
        complete = complete && !word.empty();
      }
      if (!complete)
        continue;
      const std::optional<unsigned long> inode = leading_number<unsigned long>(words[9]);
      if (!inode)
        continue;
      if (words[1] == peer && words[2] == local && *inode != 0)
        return inode;
    }
  }
  return std::nullopt;
}

std::optional<pid_t> parent_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  TextFile file(path.c_str());
  std::string_view stat;
  if (!file.next(stat))
    return std::nullopt;
  // The command's name, in parentheses, may hold blanks and parentheses of
  // its own: the fields go on after the last ')'.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos)
    return std::nullopt;
  std::string_view fields = stat.substr(name_end + 1);
  const std::string_view state = next_word(fields);
  const std::string_view parent = next_word(fields);
  if (state.empty() || parent.empty())
    return std::nullopt;
  return leading_number<pid_t>(parent);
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
