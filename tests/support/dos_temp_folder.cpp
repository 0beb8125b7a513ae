/*
 * Gives tests a scratch folder, a working directory and environment variables that are put back
 * when their objects end. A TempFolder makes its own directory and joins the names its methods
 * take to that path. CurrentDirectory and EnvironmentVariable save the old process-wide value
 * before changing it and restore it in their destructors, so nested ones must end in reverse
 * order.
 */
#include "tests/support/dos_temp_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace talok::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "talok-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  // mkdtemp has replaced the X's in place, so pattern now holds the real folder's name.
  m_path = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Folders a test made read-only must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(m_path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The walk reaches a folder before its contents, so the permission is added before increment
    // opens it.
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(m_path, ignored);
}

std::string TempFolder::operator/(std::string_view name) const {
  return m_path + "/" + std::string(name);
}

void TempFolder::make_folder(std::string_view name) const {
  fs::create_directories(*this / name);
}

void TempFolder::write_file(std::string_view name, std::string_view bytes) const {
  const fs::path file = *this / name;
  // Parent folders are made as needed: "a/b.txt" creates "a" first. An existing file is replaced.
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempFolder::read_file(std::string_view name) const {
  std::ifstream in(*this / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempFolder::exists(std::string_view name) const {
  std::error_code ignored;
  return fs::exists(*this / name, ignored);
}

std::vector<std::string> TempFolder::names(std::string_view folder) const {
  std::vector<std::string> result;
  std::error_code ignored;
  const fs::path where = folder.empty() ? fs::path(m_path) : fs::path(*this / folder);
  for (const auto& entry : fs::directory_iterator(where, ignored)) {
    result.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(result.begin(), result.end());
  return result;
}

CurrentDirectory::CurrentDirectory(const std::string& path) : m_saved(fs::current_path().string()) {
  fs::current_path(path);
}

CurrentDirectory::~CurrentDirectory() {
  // An exception leaving a destructor would end the program, so a failure here is dropped.
  std::error_code ignored;
  fs::current_path(m_saved, ignored);
}

EnvironmentVariable::EnvironmentVariable(std::string name) : m_name(std::move(name)) {
  if (const char* value = std::getenv(m_name.c_str())) {
    // An unset variable and an empty one differ: this flag tells the destructor whether to set or
    // to unset.
    m_had_value = true;
    m_saved = value;
  }
}

EnvironmentVariable::EnvironmentVariable(std::string name, const std::string& value)
    : EnvironmentVariable(std::move(name)) {
  ::setenv(m_name.c_str(), value.c_str(), 1);
}

EnvironmentVariable::EnvironmentVariable(std::string name, Unset)
    : EnvironmentVariable(std::move(name)) {
  ::unsetenv(m_name.c_str());
}

EnvironmentVariable EnvironmentVariable::unset(std::string name) {
  return EnvironmentVariable(std::move(name), Unset{});
}

EnvironmentVariable EnvironmentVariable::kept(std::string name) {
  return EnvironmentVariable(std::move(name));
}

EnvironmentVariable::~EnvironmentVariable() {
  if (m_had_value) {
    ::setenv(m_name.c_str(), m_saved.c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

std::string lf_alone(std::string_view crlf_text) {
  std::string result;
  for (std::size_t i = 0; i < crlf_text.size(); ++i) {
    // Only a CR directly before an LF goes: "a\r\r\nb" becomes "a\r\nb", and a lone or final CR
    // stays.
    if (crlf_text[i] == '\r' && i + 1 < crlf_text.size() && crlf_text[i + 1] == '\n')
      continue;
    result.push_back(crlf_text[i]);
  }
  return result;
}

}  // namespace talok::testing
