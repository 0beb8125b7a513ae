// DOS names on the host file system: drive letters, both separators, and
// components found whatever their case, as a DOS program expects of its names.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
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

// How folders are read: the host's opendir and readdir unless a test put a
// lister of its own in their place; every read is counted.
struct FolderReading {
  FolderLister lister = nullptr;
  std::size_t reads = 0;
  // The folders of a path found in another case ("/TMP" for "/tmp"), by the
  // folder they stand in and the name asked for: a board's paths name the
  // same folders again and again (the drop file, the node's files, TEMP),
  // and each is read once. A name taken from here is looked at again before
  // it is used, so a folder renamed meanwhile is searched for afresh.
  std::map<std::string, std::string> folder_case;
};

FolderReading& folder_reading() {
  static FolderReading reading;
  return reading;
}

template <typename Keep>
bool list_host_folder(const std::string& folder, std::vector<std::string>& names, Keep& keep) {
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr)
    return false;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name(entry->d_name);
    if (keep(name))
      names.emplace_back(name);
  }
  ::closedir(directory);
  return true;
}

// The names in the folder that the caller keeps (a search wants only the
// few that match its names in some case; a folder such as /usr/bin holds
// thousands), sorted in byte order; false when it cannot be read.
template <typename Keep>
bool read_folder(const std::string& folder, std::vector<std::string>& names, Keep keep) {
  FolderReading& reading = folder_reading();
  ++reading.reads;
  names.clear();
  const bool listed = reading.lister != nullptr ? reading.lister(folder, names)
                                                : list_host_folder(folder, names, keep);
  if (!listed) {
    names.clear();
    return false;
  }
  if (reading.lister != nullptr)
    std::erase_if(names, [&keep](const std::string& name) { return !keep(name); });
  std::sort(names.begin(), names.end());
  return true;
}

// The entry of a sorted listing whose name equals the given one in any case;
// when several do, the first in byte order, so the same one is found every
// time. Empty when none does.
std::string first_in_any_case(const std::vector<std::string>& listing, std::string_view name) {
  for (const std::string& candidate : listing) {
    if (same_ignoring_case(candidate, name))
      return candidate;
  }
  return {};
}

std::string find_in_any_case(const std::string& folder, std::string_view name) {
  std::vector<std::string> listing;
  if (!read_folder(folder, listing,
                   [name](std::string_view entry) { return same_ignoring_case(entry, name); }))
    return {};
  return first_in_any_case(listing, name);
}

// A folder of a path in any case, through the names found before.
std::string folder_in_any_case(const std::string& folder, const std::string& name) {
  std::map<std::string, std::string>& known = folder_reading().folder_case;
  std::string key = folder;
  key += '\0';
  key += name;
  if (const auto it = known.find(key); it != known.end() && entry_exists(join(folder, it->second)))
    return it->second;
  std::string found = find_in_any_case(folder, name);
  if (!found.empty())
    known[key] = found;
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
      const bool last = &component == &split.components.back();
      found = last ? find_in_any_case(folder, component) : folder_in_any_case(folder, component);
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

// A name looked for in the folders one after the other, until a regular
// file has it.
struct PendingName {
  std::string_view name;
  SearchFinding* finding;
};

// One folder of a search, its name resolved: each name still pending is
// looked for as a path component is (the entry of exactly that name, else
// the first in byte order that has it in another case). The folder is read
// once, at the first name that it does not hold exactly; an unreadable folder
// still gives the names it holds exactly.
void search_folder(const std::string& folder, std::vector<PendingName>& pending) {
  std::vector<std::string> listing;
  bool listed = false;
  bool unreadable = false;
  for (PendingName& wanted : pending) {
    const std::string exact = join(folder, wanted.name);
    std::string found;
    if (listed ? std::binary_search(listing.begin(), listing.end(), wanted.name)
               : entry_exists(exact)) {
      found = exact;
    } else {
      if (!listed && !unreadable) {
        listed = read_folder(folder, listing, [&pending](std::string_view entry) {
          return std::any_of(pending.begin(), pending.end(), [&entry](const PendingName& name) {
            return same_ignoring_case(entry, name.name);
          });
        });
        unreadable = !listed;
      }
      if (listed) {
        const std::string other_case = first_in_any_case(listing, wanted.name);
        if (!other_case.empty())
          found = join(folder, other_case);
      }
    }
    if (found.empty())
      continue;
    if (wanted.finding->entry.empty())
      wanted.finding->entry = found;
    struct stat info {};
    if (::stat(found.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      wanted.finding->file = found;
  }
  std::erase_if(pending, [](const PendingName& wanted) { return !wanted.finding->file.empty(); });
}

// A name that stands for itself in a folder: no separator, no drive, not
// the folder itself or the one above it.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

}  // namespace

std::string dos_fsearch(std::string_view name, std::string_view folder_list) {
  return search(name, folder_list, is_regular_file);
}

std::string dos_fsearch_entry(std::string_view name, std::string_view folder_list) {
  return search(name, folder_list, is_any_entry);
}

std::vector<SearchFinding> dos_fsearch_names(const std::vector<std::string>& names,
                                             std::string_view folder_list) {
  std::vector<SearchFinding> findings(names.size());
  std::vector<PendingName> pending;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (is_plain_name(names[i])) {
      pending.push_back({names[i], &findings[i]});
    } else {
      // A name with a folder of its own is searched by itself.
      findings[i].file = dos_fsearch(names[i], folder_list);
      findings[i].entry = dos_fsearch_entry(names[i], folder_list);
    }
  }
  std::vector<std::string> folders{""};
  for (std::string& folder : parts_between(folder_list, [](char ch) { return ch == ':'; }))
    folders.push_back(std::move(folder));
  // A folder named twice, or under two names (a link to it), holds nothing
  // that the first look did not find: it is looked at once.
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& folder : folders) {
    if (pending.empty())
      break;
    const std::string resolved = folder.empty() ? std::string() : host_path(folder);
    struct stat info {};
    if (::stat(resolved.empty() ? "." : resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      continue;
    if (!seen.emplace(info.st_dev, info.st_ino).second)
      continue;
    search_folder(resolved, pending);
  }
  return findings;
}

bool dos_regular_file_here(std::string_view name) {
  if (!is_plain_name(name))
    return false;
  struct stat info {};
  return ::stat(std::string(name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void dos_set_folder_lister(FolderLister lister) {
  folder_reading().lister = lister;
}

std::size_t dos_folder_reads() {
  return folder_reading().reads;
}

void dos_folder_reading_reset() {
  folder_reading() = FolderReading{};
}

}  // namespace talok
