// DOS names on the host file system: drive letters, both separators, and
// components found whatever their case, as a DOS program expects of its names.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/short_str.h"

namespace talok {

namespace {

bool is_separator(char ch) {
  return ch == '\\' || ch == '/';
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i]))
      return false;
  }
  return true;
}

std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty())
    return std::string(name);
  if (folder.back() == '/')
    return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// The parts of the text between separators, empty parts left out (so a
// doubled or trailing separator names nothing).
template <typename IsSeparator>
std::vector<std::string> parts_between(std::string_view text, IsSeparator is_separator_at) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator_at(text[end])) ++end;
    if (end > start)
      parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool entry_exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The entry of the folder whose name equals the given one in any case; when
// several do, the first in byte order, so the same one is found every time.
std::string find_in_any_case(const std::string& folder, std::string_view name) {
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr)
    return {};
  std::string found;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view candidate(entry->d_name);
    if (!same_ignoring_case(candidate, name))
      continue;
    if (found.empty() || candidate < found)
      found = std::string(candidate);
  }
  ::closedir(directory);
  return found;
}

struct SplitPath {
  std::string root;  // "" for a path relative to the current directory
  std::vector<std::string> components;
};

SplitPath split_dos_path(std::string_view dos_path) {
  SplitPath split;
  std::string_view rest = dos_path;
  const bool has_drive = rest.size() >= 2 && rest[1] == ':' &&
                         ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (has_drive) {
    // A drive has one folder behind it; a path on it always starts at that
    // folder, as a door's paths are written from the drive's root.
    const std::string variable = std::string("TALOK_DRIVE_") + ascii_upper(rest[0]);
    const char* folder = std::getenv(variable.c_str());
    split.root = (folder != nullptr && *folder != '\0') ? folder : "/";
    rest.remove_prefix(2);
  } else if (!rest.empty() && is_separator(rest.front())) {
    split.root = "/";
  }
  split.components = parts_between(rest, is_separator);
  return split;
}

}  // namespace

std::string host_path(std::string_view dos_path) {
  const SplitPath split = split_dos_path(dos_path);
  // "." and ".." fold away as the path is read, as DOS folds them; a ".."
  // above the start of a relative path stays.
  std::vector<std::string> resolved;
  std::size_t first_missing = std::string::npos;  // nothing below it exists
  auto path_of = [&](std::size_t count) {
    std::string path = split.root;
    for (std::size_t i = 0; i < count; ++i) path = join(path, resolved[i]);
    return path;
  };
  for (const std::string& component : split.components) {
    if (component == ".")
      continue;
    if (component == "..") {
      if (!resolved.empty() && resolved.back() != "..") {
        resolved.pop_back();
        if (resolved.size() <= first_missing)
          first_missing = std::string::npos;
      } else if (split.root.empty()) {
        resolved.push_back(component);
      }
      continue;
    }
    if (first_missing != std::string::npos) {
      resolved.push_back(component);
      continue;
    }
    const std::string folder = path_of(resolved.size());
    std::string found = component;
    if (!entry_exists(join(folder, component))) {
      found = find_in_any_case(folder, component);
      if (found.empty()) {
        first_missing = resolved.size();
        found = component;
      }
    }
    resolved.push_back(found);
  }
  return path_of(resolved.size());
}

std::string dos_fexpand(std::string_view name) {
  std::string path = host_path(name);
  if (path.empty() || path.front() != '/') {
    std::vector<char> buffer(4096);
    const char* cwd = ::getcwd(buffer.data(), buffer.size());
    path = join(cwd != nullptr ? std::string(cwd) : std::string("/"), path);
  }
  // "." and ".." fold away, as DOS's expansion folds them.
  std::vector<std::string> parts;
  for (const std::string& part : parts_between(path, [](char ch) { return ch == '/'; })) {
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
  }
  std::string expanded;
  for (const std::string& part : parts) expanded += "/" + part;
  return expanded.empty() ? std::string("/") : expanded;
}

namespace {

bool is_regular_file(std::string_view dos_path) {
  struct stat info {};
  const std::string path = host_path(dos_path);
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_any_entry(std::string_view dos_path) {
  struct stat info {};
  const std::string path = host_path(dos_path);
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool names_own_folder(std::string_view name) {
  return (name.size() >= 2 && name[1] == ':') || (!name.empty() && is_separator(name.front()));
}

std::string search(std::string_view name, std::string_view folder_list,
                   bool (*counts)(std::string_view)) {
  if (name.empty())
    return {};
  if (counts(name))
    return std::string(name);
  if (names_own_folder(name))
    return {};
  for (const std::string& folder : parts_between(folder_list, [](char ch) { return ch == ':'; })) {
    const std::string candidate = join(folder, name);
    if (counts(candidate))
      return candidate;
  }
  return {};
}

}  // namespace

std::string dos_fsearch(std::string_view name, std::string_view folder_list) {
  return search(name, folder_list, is_regular_file);
}

std::string dos_fsearch_entry(std::string_view name, std::string_view folder_list) {
  return search(name, folder_list, is_any_entry);
}

}  // namespace talok
