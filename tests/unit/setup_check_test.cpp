/*
 * Tests the checks made on a setup before a call: whether a folder can be written to, and whether
 * the line set for COM1 can carry a caller. Both report a problem as text, and an empty text means
 * none was found.
 */
#include "platform/lines/setup_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/lines/host_line.h"
#include "platform/pc/machine.h"
#include "tests/support/dos_temp_folder.h"

namespace talok {
namespace {

TEST(SetupCheck, AFolderMustBeThereAndWritable) {
  char name[] = "/tmp/talok-setup-XXXXXX";
  const std::string folder = mkdtemp(name);
  std::ofstream(folder + "/file") << "x";
  EXPECT_EQ(folder_write_problem(folder), "");
  EXPECT_EQ(folder_write_problem(folder + "/missing"), "No such file or directory");
  EXPECT_EQ(folder_write_problem(folder + "/file"), "not a folder");
  std::filesystem::remove_all(folder);
}

// Each kind of setting behind COM1, looked at and not opened.
TEST(SetupCheck, TheCallersLineIsLookedAt) {
  // The setting goes into TALOK_COM1; what and problem are the two texts expected back from
  // caller_line_check.
  struct LineCase {
    const char* setting;
    std::string what;
    std::string problem;
  };
  // The tcp case passes with no connection made, since only its form is looked at, while the
  // descriptor and device cases depend on what is open or present on the host.
  const LineCase cases[] = {
      {"stdio", "standard input and output", ""},
      {"fd:2", "descriptor 2", ""},
      {"fd:900", "descriptor 900",
       "COM1 cannot carry the call: its line (TALOK_COM1) fd:900: not open"},
      {"tcp:127.0.0.1:1", "a connection to 127.0.0.1:1, made at the call", ""},
      {"/dev/null", "the device /dev/null", ""},
      {"/dev/no-such-line", "the device /dev/no-such-line",
       "COM1 cannot carry the call: its line (TALOK_COM1) /dev/no-such-line: No such file or "
       "directory"},
  };
  const testing::EnvironmentVariable com1 = testing::EnvironmentVariable::kept("TALOK_COM1");
  for (const LineCase& test : cases) {
    SCOPED_TRACE(test.setting);
    setenv("TALOK_COM1", test.setting, 1);
    const LineFinding finding = caller_line_check(machine().registry(), 1);
    EXPECT_EQ(finding.what, test.what);
    EXPECT_EQ(finding.problem, test.problem);
  }
}

}  // namespace
}  // namespace talok
