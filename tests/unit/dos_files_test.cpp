#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/console_io.h"
#include "platform/exit_chain.h"
#include "tests/support/console_error.h"
#include "tests/support/dos_temp_folder.h"
#include "tests/support/unprivileged.h"

namespace talok {
namespace {

using testing::CurrentDirectory;
using testing::EnvironmentVariable;
using testing::halt_code;
using testing::TempFolder;
using testing::Unprivileged;

class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    set_stderr_is_caller_line(true);  // run-time error reports stay off the test log
    ::chmod(folder.path().c_str(), 0755);
  }
  void TearDown() override {
    set_stderr_is_caller_line(false);
    set_halt_throws(false);
    exit_chain_reset();
  }
  TempFolder folder;
};

TEST_F(DosFiles, NamesAreFoundInAnyCaseThroughTheDriveMapping) {
  folder.write_file("BBS/Node1/DORINFO1.DEF", "x");
  folder.make_folder("BBS/temp");
  folder.write_file("BBS/door.sys", "lower");
  folder.write_file("BBS/DOOR.SYS", "upper");
  folder.write_file("BBS/Door.sys", "mixed");
  const EnvironmentVariable drive("TALOK_DRIVE_C", folder.path());
  const CurrentDirectory here(folder / "BBS");
  struct Case {
    const char* dos_path;
    std::string host;
  };
  const Case cases[] = {
      {"C:\\BBS\\NODE1\\DORINFO1.DEF", folder / "BBS/Node1/DORINFO1.DEF"},
      {"c:/bbs//node1\\\\dorinfo1.def", folder / "BBS/Node1/DORINFO1.DEF"},
      {"C:\\BBS\\\\TEMP\\FILE_ID.2", folder / "BBS/temp/FILE_ID.2"},
      {"C:\\BBS\\MISSING\\Sub\\name.Ext", folder / "BBS/MISSING/Sub/name.Ext"},
      {"C:\\BBS\\door.sys", folder / "BBS/door.sys"},
      {"C:\\BBS\\DOOR.SYS", folder / "BBS/DOOR.SYS"},
      {"C:\\BBS\\DOOR.Sys", folder / "BBS/DOOR.SYS"},  // no exact match: the first in byte order
      {"C:", folder.path()},
      {"C:\\", folder.path()},
      {"NODE1\\dorinfo1.def", "Node1/DORINFO1.DEF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    EXPECT_EQ(host_path(c.dos_path), c.host);
  }
  // A path without a drive is a host path, and its components fold too.
  EXPECT_EQ(host_path(folder.path() + "\\bbs\\NODE1"), folder / "BBS/Node1");
  EXPECT_EQ(host_path(".\\node1\\..\\NODE1\\.\\DORINFO1.def"), "Node1/DORINFO1.DEF");
  EXPECT_EQ(host_path("..\\bbs\\temp\\..\\node1"), "../BBS/Node1");
}

TEST_F(DosFiles, AnUnmappedDriveIsTheHostRoot) {
  const auto unmapped = EnvironmentVariable::unset("TALOK_DRIVE_Q");
  const std::string inside = folder.path().substr(1);  // without the leading "/"
  std::string dos_path = "Q:\\" + inside;
  for (char& ch : dos_path) {
    if (ch == '/')
      ch = '\\';
  }
  EXPECT_EQ(host_path(dos_path), folder.path());
  EXPECT_EQ(host_path("Q:"), "/");
}

TEST_F(DosFiles, TextFilesReadTheSameWithCrLfAndWithLfAlone) {
  const std::string crlf = "FIRST\r\nSECOND\r\n\r\nFOURTH\r\n";
  folder.write_file("dos.txt", crlf);
  folder.write_file("unix.txt", testing::lf_alone(crlf));
  for (const char* name : {"dos.txt", "unix.txt"}) {
    SCOPED_TRACE(name);
    DosTextFile file;
    ASSERT_TRUE(file.open_read(folder / upcase_str(name)));
    EXPECT_EQ(file.read_line().str(), "FIRST");
    EXPECT_EQ(file.read_line().str(), "SECOND");
    EXPECT_EQ(file.read_line().str(), "");
    EXPECT_EQ(file.read_line().str(), "FOURTH");
    EXPECT_TRUE(file.at_end());
    EXPECT_EQ(file.read_line().str(), "");
    file.close();
  }
}

TEST_F(DosFiles, FailedOpensGiveTheDosCodes) {
  folder.write_file("here/present.txt", "x");
  folder.write_file("secret.txt", "x");
  ::chmod((folder / "secret.txt").c_str(), 0);
  struct Case {
    const char* name;
    int code;
  };
  const Case cases[] = {
      {"here/absent.txt", dos_error::file_not_found},
      {"gone/absent.txt", dos_error::path_not_found},
      {"here/present.txt/below", dos_error::path_not_found},  // a file used as a folder
      {"here", dos_error::access_denied},                     // a folder is not a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosTextFile file;
    EXPECT_FALSE(file.open_read(folder / c.name));
    EXPECT_EQ(file.error(), c.code);
    EXPECT_FALSE(dos_file_readable(folder / c.name));
    DosRecordFile records;
    EXPECT_FALSE(records.open_read_write(folder / c.name));
    EXPECT_EQ(records.error(), c.code);
  }
  const Unprivileged user;
  if (!user.active())
    GTEST_SKIP() << "cannot give up the right to read every file";
  DosTextFile file;
  EXPECT_FALSE(file.open_read(folder / "secret.txt"));
  EXPECT_EQ(file.error(), dos_error::access_denied);
  DosTextFile readable;
  EXPECT_TRUE(readable.open_read(folder / "HERE/Present.TXT"));
}

TEST_F(DosFiles, PathsKeepTheirFullLength) {
  // A path of 255 characters, far beyond the old 79, with long folder names.
  std::string nested;
  while (nested.size() + folder.path().size() < 220) nested += "a_long_folder_name/";
  const std::string file = nested + "DORINFO1.DEF";
  folder.write_file(file, "LINE\r\n");
  std::string dos_path = upcase_str(folder / file);
  const std::size_t extra = 255 - dos_path.size();
  dos_path.insert(folder.path().size(), std::string(extra, '/'));  // empty components collapse
  ASSERT_EQ(dos_path.size(), 255u);
  // Ask from the mapped drive as well as by the host path.
  const EnvironmentVariable drive("TALOK_DRIVE_C", folder.path());
  for (const std::string& name : {dos_path, "C:\\" + upcase_str(file)}) {
    SCOPED_TRACE(name);
    DosTextFile text;
    ASSERT_TRUE(text.open_read(name));
    EXPECT_EQ(text.read_line().str(), "LINE");
  }
}

TEST_F(DosFiles, RecordsComeWholeAndAShortRecordIsADiskReadError) {
  std::string bytes(128, 'A');
  bytes += std::string(60, 'B');
  folder.write_file("PCBOARD.SYS", bytes);
  DosRecordFile records;
  ASSERT_TRUE(records.open_read_write(folder / "pcboard.sys"));
  std::array<uint8_t, DosRecordFile::record_size> record{};
  records.read_record(record);
  EXPECT_EQ(record.front(), 'A');
  EXPECT_EQ(record.back(), 'A');
  EXPECT_EQ(halt_code([&] { records.read_record(record); }), runtime_error::disk_read_error);
  records.close();
}

TEST_F(DosFiles, OutputAppearsUnderItsNameOnlyWhenClosed) {
  folder.make_folder("TEMP");
  folder.write_file("TEMP/FILE_ID.1", "old description\r\n");
  DosTextOutput output;
  output.create(folder / "temp/FILE_ID.1");
  output.write_line("NEW LINE ONE");
  output.write("NEW LINE TWO");
  // While it is written, the board sees the old file whole, and no other
  // file it would take for a description.
  std::vector<std::string> during = folder.names("TEMP");
  EXPECT_EQ(folder.read_file("TEMP/FILE_ID.1"), "old description\r\n");
  ASSERT_EQ(during.size(), 2u);
  for (const std::string& name : during) {
    SCOPED_TRACE(name);
    if (name == "FILE_ID.1")
      continue;
    EXPECT_NE(upcase_str(name).rfind("FILE_ID.", 0), 0u);
    EXPECT_EQ(name.front(), '.');
  }
  output.write_line("");
  output.close();
  EXPECT_EQ(folder.names("TEMP"), std::vector<std::string>{"FILE_ID.1"});
  EXPECT_EQ(folder.read_file("TEMP/FILE_ID.1"), "NEW LINE ONE\r\nNEW LINE TWO\r\n");
}

TEST_F(DosFiles, ACreatedFileReplacesItsNameInAnyCase) {
  struct Case {
    const char* existing;  // nullptr: no file of that name yet
    const char* created;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "FILE_ID.7", "FILE_ID.7"},
      {nullptr, "file_Id.7", "file_Id.7"},
      {"file_id.7", "FILE_ID.7", "file_id.7"},
      {"FILE_ID.7", "file_id.7", "FILE_ID.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created + std::string(" over ") + (c.existing ? c.existing : "nothing"));
    const TempFolder place;
    if (c.existing != nullptr)
      place.write_file(c.existing, "old\r\n");
    DosTextOutput output;
    output.create(place / c.created);
    output.write_line("new");
    output.close();
    EXPECT_EQ(place.names(), std::vector<std::string>{c.expected});
    EXPECT_EQ(place.read_file(c.expected), "new\r\n");
  }
}

TEST_F(DosFiles, AHaltWhileWritingLeavesNoFileBehind) {
  folder.make_folder("TEMP");
  auto output = std::make_unique<DosTextOutput>();
  output->create(folder / "TEMP/FILE_ID.3");
  output->write_line("HALF A DESCRIPTION");
  EXPECT_EQ(halt_code([] { halt(0); }), 0);
  EXPECT_TRUE(folder.names("TEMP").empty());
  output.reset();

  // Dropped without close: the same.
  {
    DosTextOutput dropped;
    dropped.create(folder / "TEMP/FILE_ID.3");
    dropped.write_line("NEVER FINISHED");
  }
  EXPECT_TRUE(folder.names("TEMP").empty());
}

TEST_F(DosFiles, AFailedCreationEndsTheProgramAtTheFirstWrite) {
  folder.make_folder("locked");
  ::chmod((folder / "locked").c_str(), 0555);
  folder.make_folder("FILE_ID.4");
  struct Case {
    std::string path;
    int code;
    bool needs_unprivileged;
  };
  const Case cases[] = {
      {folder / "BBS/TEMP/FILE_ID.1", runtime_error::path_not_found, false},  // no TEMP folder
      {folder / "FILE_ID.4", runtime_error::access_denied, false},        // a folder of that name
      {folder / "locked/FILE_ID.1", runtime_error::access_denied, true},  // no right to write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Unprivileged user;
    if (c.needs_unprivileged && !user.active())
      continue;
    DosTextOutput output;
    output.create(c.path);  // the creation itself reports nothing
    EXPECT_EQ(halt_code([&] { output.write_line("LINE"); }), c.code);
  }
  EXPECT_FALSE(folder.exists("BBS"));
  EXPECT_TRUE(folder.names("locked").empty());
}

TEST_F(DosFiles, AFullDiskIsADiskWriteErrorAndLeavesNoFile) {
  folder.make_folder("TEMP");
  DosTextOutput output;
  output.create(folder / "TEMP/FILE_ID.5");
  // The file may not grow beyond a few bytes, as on a full disk.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto code = halt_code([&] { output.write_line("A LINE LONGER THAN THE DISK HOLDS"); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(code, runtime_error::disk_write_error);
  EXPECT_TRUE(folder.names("TEMP").empty());
}

TEST_F(DosFiles, SearchLooksInTheCurrentDirectoryFirstThenAlongThePath) {
  folder.write_file("cwd/TALOK.CFG", "here");
  folder.write_file("one/talok.cfg", "one");
  folder.write_file("two/TALOK.CFG", "two");
  folder.write_file("two/TALOK.AN1", "screen");
  folder.make_folder("one/TALOK.AN1");  // a folder never counts as a hit
  folder.make_folder("empty");
  const CurrentDirectory here(folder / "cwd");
  const std::string list = ":" + folder / "missing" + ":" + folder / "one" + "::" + folder / "two/";
  struct Case {
    const char* name;
    std::string found;
  };
  const Case cases[] = {
      {"talok.cfg", "talok.cfg"},
      {"TALOK.AN1", folder / "two/TALOK.AN1"},
      {"TALOK.AN2", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos_fsearch(c.name, list), c.found);
  }
  const CurrentDirectory elsewhere(folder / "empty");
  const std::string found = dos_fsearch("TALOK.CFG", list);
  EXPECT_EQ(found, folder / "one/TALOK.CFG");
  EXPECT_EQ(DosTextFile().open_read(found), true);
}

TEST_F(DosFiles, ExpansionGivesTheHostsAbsolutePath) {
  folder.write_file("Door/talok.cfg", "x");
  const CurrentDirectory here(folder / "Door");
  const EnvironmentVariable drive("TALOK_DRIVE_D", folder.path());
  struct Case {
    const char* name;
    std::string expanded;
  };
  const Case cases[] = {
      {"TALOK.CFG", folder / "Door/talok.cfg"},
      {".\\sub\\..\\TALOK.CFG", folder / "Door/talok.cfg"},
      {"..\\door\\kelvor.ctl", folder / "Door/kelvor.ctl"},
      {"D:\\DOOR\\TALOK.CFG", folder / "Door/talok.cfg"},
      {"", folder / "Door"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos_fexpand(c.name), c.expanded);
  }
}

TEST(DosCommandLine, EachArgumentIsOneParameter) {
  set_command_line({"/N2", "two words", "", "/PC:\\BBS"});
  EXPECT_EQ(param_count(), 4);
  EXPECT_EQ(param_str(1), "/N2");
  EXPECT_EQ(param_str(2), "two words");
  EXPECT_EQ(param_str(3), "");
  EXPECT_EQ(param_str(4), "/PC:\\BBS");
  EXPECT_EQ(param_str(0), "");
  EXPECT_EQ(param_str(5), "");
  set_command_line({});
  EXPECT_EQ(param_count(), 0);
}

TEST(DosEnvironment, AMissingVariableIsEmpty) {
  const auto unset = EnvironmentVariable::unset("TALOK_TEST_NOTHING");
  EXPECT_EQ(dos_getenv("TALOK_TEST_NOTHING"), "");
  const EnvironmentVariable set("TALOK_TEST_NOTHING", "C:\\BBS");
  EXPECT_EQ(dos_getenv("TALOK_TEST_NOTHING"), "C:\\BBS");
}

}  // namespace
}  // namespace talok
