// Replays the seeds of a fuzz target without libFuzzer: every file of the
// folders given on the command line goes once through LLVMFuzzerTestOneInput,
// so that a plain test build (gcc or clang, under the sanitizers) proves that
// no seed crashes, leaks or trips UBSan. Exits 1 when a folder is missing or
// empty or a file cannot be read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The files of a folder in name order, so that a run is the same every time.
bool files_of(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    std::cerr << "replay: cannot read the seed folder " << folder << ": " << error.message()
              << "\n";
    return false;
  }
  std::vector<std::filesystem::path> found;
  for (const auto& entry : entries)
    if (entry.is_regular_file())
      found.push_back(entry.path());
  if (found.empty()) {
    std::cerr << "replay: the seed folder " << folder << " holds no files\n";
    return false;
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " SEED_FOLDER...\n";
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> files;
  for (int k = 1; k < argc; ++k)
    if (!files_of(argv[k], files))
      return 1;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "replay: cannot open the seed " << file << "\n";
      return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (in.bad()) {
      std::cerr << "replay: cannot read the seed " << file << "\n";
      return 1;
    }
    // The data pointer is never null, as under libFuzzer, even for an empty seed.
    static const uint8_t empty = 0;
    const auto* data = bytes.empty() ? &empty : reinterpret_cast<const uint8_t*>(bytes.data());
    LLVMFuzzerTestOneInput(data, bytes.size());
  }
  std::cout << "replayed " << files.size() << " seeds\n";
  return 0;
}
