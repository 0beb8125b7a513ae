// The DOS path mapping over a small board's folders made once in a temporary
// folder, with drive C: mapped to it. The first byte chooses the call:
// host_path, dos_fexpand, or dos_fsearch (name and folder list split at the
// first line end), and whether the path is put on drive C:. A path on the
// drive never leads out of the drive's folder, an expansion is absolute and
// has no "." or ".." left in it, and a search finds a regular file or
// nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"

namespace {

namespace fs = std::filesystem;

void remove_drive_folder();

// BBS/Node1/TEMP, BBS/node1 beside it (a second spelling), a file in each
// case and a folder named like a file.
const std::string& drive_folder() {
  static const std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "talok-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    for (const char* dir : {"BBS/Node1/TEMP", "BBS/node1", "BBS/DORINFO1.DEF.d", "Doors/a b"})
      fs::create_directories(fs::path(pattern) / dir);
    for (const char* file : {"BBS/Node1/DORINFO1.DEF", "BBS/Node1/dorinfo1.def",
                             "BBS/node1/DOOR.SYS", "Doors/a b/talok.an1", "TALOK.CFG"}) {
      std::ofstream(fs::path(pattern) / file) << "x\r\n";
    }
    return pattern;
  }();
  // Registered once the name exists, so that it runs before the name goes.
  [[maybe_unused]] static const bool removed_at_exit = std::atexit(remove_drive_folder) == 0;
  return folder;
}

void remove_drive_folder() {
  std::error_code ignored;
  fs::remove_all(drive_folder(), ignored);
}

bool has_dot_part(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..")
      return true;
    start = end + 1;
  }
  return false;
}

bool inside_drive(const std::string& host) {
  const std::string& root = drive_folder();
  return host == root || (host.rfind(root + "/", 0) == 0 && !has_dot_part(host));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talok;
  if (size < 1)
    return 0;
  setenv("TALOK_DRIVE_C", drive_folder().c_str(), 1);
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint8_t how = data[0];
  const bool on_drive = (how & 4) != 0;
  if (on_drive)
    text.insert(0, (how & 8) != 0 ? "C:\\" : "c:");
  switch (how & 3) {
    case 0: {
      const std::string host = host_path(text);
      if (on_drive && !inside_drive(host))
        std::abort();
      break;
    }
    case 1: {
      const std::string expanded = dos_fexpand(text);
      if (expanded.empty() || expanded.front() != '/' || has_dot_part(expanded) ||
          expanded.find("//") != std::string::npos) {
        std::abort();
      }
      if (on_drive && !inside_drive(expanded))
        std::abort();
      break;
    }
    default: {
      const std::size_t end = text.find('\n');
      const std::string name = text.substr(0, end);
      const std::string folders = end == std::string::npos ? "" : text.substr(end + 1);
      const std::string found = dos_fsearch(name, folders);
      struct stat info {};
      if (!found.empty() &&
          (::stat(host_path(found).c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
