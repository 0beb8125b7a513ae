// Small file-system fixtures for tests of DOS files: a temporary folder that
// is removed with everything in it, a change of the current directory and of
// an environment variable that are undone at the end of the test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talok::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  // The host path of a name inside the folder ("a/b" for nested names).
  std::string operator/(std::string_view name) const;
  // Creates the folders of a nested name (and the name itself for make_folder).
  void make_folder(std::string_view name) const;
  // Writes a file (its folders are made as needed).
  void write_file(std::string_view name, std::string_view bytes) const;
  // The file's bytes; empty when it cannot be read.
  std::string read_file(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The names in a folder of the fixture ("" for the top), sorted.
  std::vector<std::string> names(std::string_view folder = "") const;

 private:
  std::string m_path;
};

// Changes the current directory until the end of the scope.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& path);
  ~CurrentDirectory();
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::string m_saved;
};

// Sets (or, with unset(), removes) an environment variable until the end of
// the scope. With kept(), it is left as it is and put back at the end of the
// scope, whatever the test set or removed meanwhile: a fixture's member keeps
// the variables its tests change.
class EnvironmentVariable {
 public:
  EnvironmentVariable(std::string name, const std::string& value);
  ~EnvironmentVariable();
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;
  static EnvironmentVariable unset(std::string name);
  static EnvironmentVariable kept(std::string name);

 private:
  struct Unset {};
  explicit EnvironmentVariable(std::string name);
  EnvironmentVariable(std::string name, Unset);
  std::string m_name;
  bool m_had_value = false;
  std::string m_saved;
};

// The same text with every line ended by LF alone, as boards on Linux write
// their files: a fixture written with CR LF, given again in the other form.
std::string lf_alone(std::string_view crlf_text);

}  // namespace talok::testing
