#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include "platform/lines/board_log.h"
#include "platform/process/exit_chain.h"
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
  // Halting is made to throw, or a run-time error under test would end the whole test program. The
  // folder is opened to other users, since tests that give up their rights must still reach its
  // files.
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    set_stderr_is_caller_line(true);  // run-time error reports stay off the test log
    ::chmod(folder.path().c_str(), 0755);
  }
  // Undoes the process-wide settings and empties the exit chain again, so that an exit procedure
  // left by this test cannot run in a later one.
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
  // An exact spelling wins over the others; without one, byte order decides, and capitals sort
  // ahead of small letters, so "DOOR.Sys" finds DOOR.SYS. Once a component is missing, the rest
  // keeps the spelling asked for. Repeated separators count as one, and a relative name gives a
  // relative result.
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
  // ".." cancels the component before it, and a single dot vanishes. In the next check the leading
  // ".." has nothing to cancel and stays, and "bbs" is then looked up in that parent folder.
  EXPECT_EQ(host_path(".\\node1\\..\\NODE1\\.\\DORINFO1.def"), "Node1/DORINFO1.DEF");
  EXPECT_EQ(host_path("..\\bbs\\temp\\..\\node1"), "../BBS/Node1");
}

// A board's paths name the same folders over and over (the drop file, the
// node's files, TEMP): each folder of a path in another case is read once,
// and a folder renamed meanwhile is found again under its new name.
TEST_F(DosFiles, TheFoldersOfAPathAreReadOnceForAllItsFiles) {
  folder.write_file("Bbs/Node1/DORINFO1.DEF", "x");
  folder.write_file("Bbs/Node1/door.sys", "x");
  folder.make_folder("Bbs/Node1/Temp");
  const EnvironmentVariable drive("TALOK_DRIVE_C", folder.path());
  // Sets the count of reads back to 0 and forgets folders read earlier, or the exact figures below
  // would depend on the tests run before.
  dos_folder_reading_reset();
  EXPECT_EQ(host_path("C:\\BBS\\NODE1\\DORINFO1.DEF"), folder / "Bbs/Node1/DORINFO1.DEF");
  // BBS is not spelled as on disk, so the drive's folder is read; NODE1 makes it read Bbs.
  // DORINFO1.DEF matches exactly and costs no reading, which gives 2.
  const std::size_t first = dos_folder_reads();
  EXPECT_EQ(first, 2u) << "the drive's folder for Bbs, Bbs for Node1";
  EXPECT_EQ(host_path("C:\\BBS\\NODE1\\DOOR.SYS"), folder / "Bbs/Node1/door.sys");
  EXPECT_EQ(host_path("C:\\BBS\\NODE1\\TEMP\\FILE_ID.1"), folder / "Bbs/Node1/Temp/FILE_ID.1");
  // Node1 for door.sys and for Temp, Temp for FILE_ID.1 (a file's name is
  // looked for afresh each time); the drive's folder and Bbs not again.
  EXPECT_EQ(dos_folder_reads(), first + 3);

  // The remembered spelling Bbs is now wrong. The next lookup has to notice this and read the
  // drive's folder again instead of giving a path that no longer exists.
  ASSERT_EQ(::rename((folder / "Bbs").c_str(), (folder / "bBS").c_str()), 0);
  EXPECT_EQ(host_path("C:\\BBS\\NODE1\\DORINFO1.DEF"), folder / "bBS/Node1/DORINFO1.DEF");
  dos_folder_reading_reset();
}

TEST_F(DosFiles, AnUnmappedDriveIsTheHostRoot) {
  const auto unmapped = EnvironmentVariable::unset("TALOK_DRIVE_Q");
  // The drive stands for the host's root and supplies the leading slash itself, so a folder /tmp/x
  // is asked for as Q:\tmp\x.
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
    // The size of the CR LF text is the limit for both files. The other is four bytes shorter, one
    // for each line end, so it fits too.
    ASSERT_TRUE(file.read_whole(crlf.size()));
    EXPECT_EQ(file.read_line().str(), "FIRST");
    EXPECT_EQ(file.read_line().str(), "SECOND");
    EXPECT_EQ(file.read_line().str(), "");
    EXPECT_EQ(file.read_line().str(), "FOURTH");
    EXPECT_TRUE(file.at_end());
    // Reading on past the end gives an empty line, not an error. An empty line alone therefore
    // does not mark the end; at_end does.
    EXPECT_EQ(file.read_line().str(), "");
    file.close();
  }
}

TEST_F(DosFiles, OnlyARegularFileIsTakenAndFailedOpensGiveTheDosCodes) {
  folder.write_file("here/present.txt", "x");
  folder.write_file("secret.txt", "x");
  ::chmod((folder / "secret.txt").c_str(), 0);
  ASSERT_EQ(::mkfifo((folder / "here/pipe.def").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (folder / "here/zero.def").c_str()), 0);
  ASSERT_EQ(::symlink("pipe.def", (folder / "here/to_pipe.def").c_str()), 0);
  struct Case {
    const char* name;
    int code;
    FileProblem problem;
  };
  // A FIFO or a device would block the door or feed it without end: none is
  // opened, as DOS opens no device under a file's name.
  const Case cases[] = {
      {"here/absent.txt", dos_error::file_not_found, FileProblem::missing},
      {"gone/absent.txt", dos_error::path_not_found, FileProblem::missing},
      {"here/present.txt/below", dos_error::path_not_found, FileProblem::missing},
      {"here", dos_error::access_denied, FileProblem::folder},
      {"here/pipe.def", dos_error::access_denied, FileProblem::fifo},
      {"here/to_pipe.def", dos_error::access_denied, FileProblem::fifo},
      {"here/zero.def", dos_error::access_denied, FileProblem::device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosTextFile file;
    EXPECT_FALSE(file.open_read(folder / c.name));
    EXPECT_EQ(file.error(), c.code);
    EXPECT_EQ(file.problem(), c.problem);
    EXPECT_FALSE(dos_file_readable(folder / c.name));
    // The record reader must refuse the same names with the same codes as the text reader.
    DosRecordFile records;
    EXPECT_FALSE(records.open_read(folder / c.name));
    EXPECT_EQ(records.error(), c.code);
    EXPECT_EQ(records.problem(), c.problem);
  }
  // Root may read a file whatever its mode, so mode 0 refuses nothing until these rights are given
  // up. Where that is impossible the rest is skipped; the table above has run by then.
  const Unprivileged user;
  if (!user.active())
    GTEST_SKIP() << "cannot give up the right to read every file";
  DosTextFile file;
  EXPECT_FALSE(file.open_read(folder / "secret.txt"));
  EXPECT_EQ(file.error(), dos_error::access_denied);
  EXPECT_EQ(file.problem(), FileProblem::no_access);
  // The counter-check: a permitted file still opens without root's rights, so the refusal before
  // came from the file's mode and not from the folder.
  DosTextFile readable;
  EXPECT_TRUE(readable.open_read(folder / "HERE/Present.TXT"));
}

TEST_F(DosFiles, ProblemsReadAsTheEndOfASentence) {
  struct Case {
    FileProblem problem;
    std::size_t limit;
    const char* text;
  };
  // The limit matters to too_large alone. 64 * 1024 is written as 64 KB, while 100 is given in
  // bytes.
  const Case cases[] = {
      {FileProblem::missing, 0, "is missing"},
      {FileProblem::folder, 0, "is a folder, not a file"},
      {FileProblem::fifo, 0, "is a FIFO, not a file"},
      {FileProblem::device, 0, "is a device, not a file"},
      {FileProblem::socket, 0, "is a socket, not a file"},
      {FileProblem::no_access, 0, "cannot be read: access denied"},
      {FileProblem::too_large, 64 * 1024, "is larger than 64 KB"},
      {FileProblem::too_large, 100, "is larger than 100 bytes"},
      {FileProblem::unopenable, 0, "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(file_problem_text(c.problem, c.limit), c.text);
  }
}

TEST_F(DosFiles, AWholeReadTakesNoMoreThanItsLimit) {
  // Ten bytes beyond three chunks, so the limit falls inside a chunk. A reader that checked it at
  // chunk borders alone would get the second or third case wrong.
  constexpr std::size_t limit = 3 * DosTextFile::chunk_size + 10;
  struct Case {
    const char* name;
    std::size_t size;
    bool taken;
  };
  const Case cases[] = {
      {"empty", 0, true},
      {"at the limit", limit, true},
      {"one byte more", limit + 1, false},
      {"far beyond", 10 * limit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write_file("drop.def", std::string(c.size, 'x'));
    DosTextFile file;
    ASSERT_TRUE(file.open_read(folder / "drop.def"));
    EXPECT_EQ(file.read_whole(limit), c.taken);
    EXPECT_EQ(file.problem(), c.taken ? FileProblem::none : FileProblem::too_large);
    // A refused file leaves no bytes behind, so a caller cannot mistake its beginning for the
    // whole.
    EXPECT_EQ(file.bytes().size(), c.taken ? c.size : 0);
  }
}

TEST_F(DosFiles, AFileComesInChunksUpToTheEnd) {
  std::string bytes;
  // Numbers written one after another, 0123 and so on, instead of one repeated letter: a chunk
  // lost, doubled or out of order changes the text. The size ends in a part chunk.
  for (int k = 0; bytes.size() < 2 * DosTextFile::chunk_size + 100; ++k) bytes += std::to_string(k);
  folder.write_file("screen.ans", bytes);
  DosTextFile file;
  ASSERT_TRUE(file.open_read(folder / "screen.ans"));
  std::string read;
  for (std::string_view chunk = file.read_chunk(); !chunk.empty(); chunk = file.read_chunk()) {
    EXPECT_LE(chunk.size(), DosTextFile::chunk_size);
    read.append(chunk);
  }
  EXPECT_EQ(read, bytes);
  // An empty chunk is the sign of the end, and asking again must give it again.
  EXPECT_TRUE(file.read_chunk().empty());
}

TEST_F(DosFiles, PathsKeepTheirFullLength) {
  // A path of 255 characters, far beyond the old 79, with long folder names.
  std::string nested;
  while (nested.size() + folder.path().size() < 220) nested += "a_long_folder_name/";
  const std::string file = nested + "DORINFO1.DEF";
  folder.write_file(file, "LINE\r\n");
  std::string dos_path = upcase_str(folder / file);
  // The loop stops the folder part at 238 characters at most, if the temporary path is below 220.
  // The separator and the 12 characters of DORINFO1.DEF make 251, so at least 4 are left over and
  // the unsigned subtraction cannot wrap.
  const std::size_t extra = 255 - dos_path.size();
  dos_path.insert(folder.path().size(), std::string(extra, '/'));  // empty components collapse
  ASSERT_EQ(dos_path.size(), 255u);
  // Ask from the mapped drive as well as by the host path.
  const EnvironmentVariable drive("TALOK_DRIVE_C", folder.path());
  for (const std::string& name : {dos_path, "C:\\" + upcase_str(file)}) {
    SCOPED_TRACE(name);
    DosTextFile text;
    ASSERT_TRUE(text.open_read(name));
    ASSERT_TRUE(text.read_whole(100));
    EXPECT_EQ(text.read_line().str(), "LINE");
  }
}

TEST_F(DosFiles, RecordsComeWholeAndAShortRecordIsADiskReadError) {
  // 188 bytes hold one whole record and 60 bytes of a second. The first read succeeds in full; the
  // second finds too few bytes and ends the program with the disk read error, where a short record
  // passed on would leave old bytes in the buffer.
  std::string bytes(128, 'A');
  bytes += std::string(60, 'B');
  folder.write_file("PCBOARD.SYS", bytes);
  DosRecordFile records;
  ASSERT_TRUE(records.open_read(folder / "pcboard.sys"));
  std::array<uint8_t, DosRecordFile::record_size> record{};
  records.read_record(record);
  EXPECT_EQ(record.front(), 'A');
  EXPECT_EQ(record.back(), 'A');
  EXPECT_EQ(halt_code([&] { records.read_record(record); }), runtime_error::disk_read_error);
  records.close();
}

TEST_F(DosFiles, ARecordFileThatMayOnlyBeReadOpens) {
  folder.write_file("PCBOARD.SYS", std::string(128, 'A'));
  ::chmod((folder / "PCBOARD.SYS").c_str(), 0444);
  // Root could open a file of mode 0444 for writing as well. Without these rights the open
  // succeeds only if it asks for reading alone.
  const Unprivileged user;
  if (!user.active())
    GTEST_SKIP() << "cannot give up the right to write every file";
  DosRecordFile records;
  EXPECT_TRUE(records.open_read(folder / "PCBOARD.SYS"));
}

// Each output test runs both ways an output begins: as an unnamed file, where
// the file system has them, and under a random name.
class DosOutputs : public DosFiles, public ::testing::WithParamInterface<bool> {
 protected:
  // The base set-up comes first, as the switch and the probe build on its folder. Skipping here
  // leaves out the test's body, but TearDown still runs and puts the switch back.
  void SetUp() override {
    DosFiles::SetUp();
    dos_output_allow_unnamed_files(GetParam());
    if (unnamed() && !has_unnamed_files(folder.path()))
      GTEST_SKIP() << "the file system of " << folder.path() << " has no unnamed files";
  }
  // Asks the file system itself by opening an unnamed file in the folder. Such a file has no entry
  // and is gone when closed, so the probe leaves nothing that the counts of names in the tests
  // could pick up.
  static bool has_unnamed_files(const std::string& path) {
    const int fd = ::open(path.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
      return false;
    ::close(fd);
    return true;
  }
  void TearDown() override {
    // The switch holds for the whole process. It goes back to true, so that tests outside this
    // suite do not run with the setting of the last parameter.
    dos_output_allow_unnamed_files(true);
    DosFiles::TearDown();
  }
  bool unnamed() const { return GetParam(); }
};

// The names stand in for true and false in the test's full name, so a failure says which way of
// beginning an output was in use.
INSTANTIATE_TEST_SUITE_P(BothWays, DosOutputs, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& way) {
                           return way.param ? "Unnamed" : "Named";
                         });

TEST_P(DosOutputs, OutputAppearsUnderItsNameOnlyWhenClosed) {
  folder.make_folder("TEMP");
  folder.write_file("TEMP/FILE_ID.1", "old description\r\n");
  DosTextOutput output;
  // The folder is asked for in small letters though it is TEMP on disk, so creating an output
  // folds the folder's name as reading does.
  output.create(folder / "temp/FILE_ID.1");
  output.write_line("NEW LINE ONE");
  // No line end yet: the empty write_line further down supplies it, which is why the finished file
  // has two lines and not three.
  output.write("NEW LINE TWO");
  // While it is written, the board sees the old file whole, and no other
  // file it would take for a description: an unnamed file has no name at
  // all, a named one a hidden name no board takes.
  std::vector<std::string> during = folder.names("TEMP");
  EXPECT_EQ(folder.read_file("TEMP/FILE_ID.1"), "old description\r\n");
  ASSERT_EQ(during.size(), unnamed() ? 1u : 2u);
  for (const std::string& name : during) {
    SCOPED_TRACE(name);
    if (name == "FILE_ID.1")
      continue;
    EXPECT_EQ(name.rfind(".talok-FILE_ID.1-", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  }
  output.write_line("");
  output.close();
  // Closing puts the new text in place of the old and takes the hidden name away, leaving one
  // entry in either way of writing.
  EXPECT_EQ(folder.names("TEMP"), std::vector<std::string>{"FILE_ID.1"});
  EXPECT_EQ(folder.read_file("TEMP/FILE_ID.1"), "NEW LINE ONE\r\nNEW LINE TWO\r\n");
}

TEST_P(DosOutputs, ACreatedFileReplacesItsNameInAnyCase) {
  struct Case {
    const char* existing;  // nullptr: no file of that name yet
    const char* created;
    const char* expected;
  };
  // A file already there passes its spelling on to the new one, so no second file differing in
  // case appears. With nothing there the spelling asked for is used.
  const Case cases[] = {
      {nullptr, "FILE_ID.7", "FILE_ID.7"},
      {nullptr, "file_Id.7", "file_Id.7"},
      {"file_id.7", "FILE_ID.7", "file_id.7"},
      {"FILE_ID.7", "file_id.7", "FILE_ID.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created + std::string(" over ") + (c.existing ? c.existing : "nothing"));
    // A fresh folder for each case; a file left by the one before would be found in any case and
    // decide the spelling.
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

TEST_P(DosOutputs, AHaltWhileWritingLeavesNoFileBehind) {
  folder.make_folder("TEMP");
  // Held by pointer so the object outlives the halt. The folder is checked before reset, which
  // shows that the halt removed the file and not the destructor; reset then has to cope with an
  // output already cleared away.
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

TEST_P(DosOutputs, AFailedCreationEndsTheProgramAtTheFirstWrite) {
  folder.make_folder("locked");
  ::chmod((folder / "locked").c_str(), 0555);
  folder.make_folder("FILE_ID.4");
  struct Case {
    std::string path;
    int code;
    bool needs_unprivileged;
  };
  // Creating an output reports nothing, and the error waits for the first write. A missing folder
  // gives path not found; a folder under the file's name and a folder without write permission
  // both give access denied.
  const Case cases[] = {
      {folder / "BBS/TEMP/FILE_ID.1", runtime_error::path_not_found, false},  // no TEMP folder
      {folder / "FILE_ID.4", runtime_error::access_denied, false},        // a folder of that name
      {folder / "locked/FILE_ID.1", runtime_error::access_denied, true},  // no right to write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Unprivileged user;
    // Root writes into a folder of mode 0555 regardless, so this case alone is left out when the
    // rights cannot be given up; the other two run either way.
    if (c.needs_unprivileged && !user.active())
      continue;
    DosTextOutput output;
    output.create(c.path);  // the creation itself reports nothing
    EXPECT_EQ(halt_code([&] { output.write_line("LINE"); }), c.code);
  }
  // A missing folder is not made on the way, and the failed attempts leave no temporary file in
  // the locked one.
  EXPECT_FALSE(folder.exists("BBS"));
  EXPECT_TRUE(folder.names("locked").empty());
}

TEST_P(DosOutputs, AFullDiskIsADiskWriteErrorAndLeavesNoFile) {
  folder.make_folder("TEMP");
  DosTextOutput output;
  output.create(folder / "TEMP/FILE_ID.5");
  // The file may not grow beyond a few bytes, as on a full disk.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default this signal ends the process when a file passes its size limit. Ignored, it lets
  // the write fail with an error, which the output can then turn into a disk write error.
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Eight bytes are fewer than the line to be written, so the write cannot complete.
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The code is stored and compared only after the old limit is back. The limit binds the whole
  // process, so a log file written by the test program would run into it too.
  const auto code = halt_code([&] { output.write_line("A LINE LONGER THAN THE DISK HOLDS"); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(code, runtime_error::disk_write_error);
  EXPECT_TRUE(folder.names("TEMP").empty());
}

// The trial at the start of a call meets each fault the real creation would
// meet, says which, and leaves the folder as it found it.
TEST_P(DosOutputs, ATrialTellsWhatStopsTheFileAndLeavesNothing) {
  folder.make_folder("TEMP");
  folder.write_file("TEMP/FILE_ID.1", "an earlier caller's\r\n");
  folder.write_file("FILE", "a file where a folder should be");
  folder.make_folder("NAMED/FILE_ID.1");
  folder.make_folder("locked");
  ::chmod((folder / "locked").c_str(), 0555);
  struct Case {
    std::string path;
    int error;
    OutputProblem problem;
    bool needs_unprivileged;
  };
  const Case cases[] = {
      {folder / "temp\\file_id.1", dos_error::none, OutputProblem::none, false},
      {folder / "BBS/TEMP/FILE_ID.1", dos_error::path_not_found, OutputProblem::no_folder, false},
      {folder / "FILE/FILE_ID.1", dos_error::path_not_found, OutputProblem::not_a_folder, false},
      {folder / "NAMED/FILE_ID.1", dos_error::access_denied, OutputProblem::name_is_folder, false},
      {folder / "locked/FILE_ID.1", dos_error::access_denied, OutputProblem::not_writable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<Unprivileged> user;
    if (c.needs_unprivileged) {
      user.emplace();
      if (!user->active())
        continue;
    }
    const OutputTrial trial = dos_output_trial(c.path);
    EXPECT_EQ(trial.error, c.error);
    EXPECT_EQ(trial.problem, c.problem);
  }
  EXPECT_EQ(folder.names("TEMP"), std::vector<std::string>{"FILE_ID.1"});
  EXPECT_EQ(folder.read_file("TEMP/FILE_ID.1"), "an earlier caller's\r\n");
  EXPECT_EQ(folder.names("NAMED"), std::vector<std::string>{"FILE_ID.1"});
  EXPECT_TRUE(folder.names("locked").empty());
  EXPECT_FALSE(folder.exists("BBS"));
}

// Whoever gave the text hears of a failure once, when the unfinished file is
// already gone and before the run-time error ends the program.
struct HeardFailure {
  int calls = 0;
  int code = 0;
  OutputProblem problem = OutputProblem::none;
  std::vector<std::string> names_then;
};
HeardFailure heard;
const TempFolder* heard_place = nullptr;

void hear_failure(int code, OutputProblem problem) {
  ++heard.calls;
  heard.code = code;
  heard.problem = problem;
  heard.names_then = heard_place->names("TEMP");
}

TEST_P(DosOutputs, AFailureIsHeardOnceTheFileIsGoneAndBeforeTheProgramEnds) {
  folder.make_folder("TEMP");
  heard_place = &folder;

  // A full disk at a write.
  heard = HeardFailure{};
  DosTextOutput full;
  full.set_failure_handler(hear_failure);
  full.create(folder / "TEMP/FILE_ID.5");
  full.write_line("A");
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto code = halt_code([&] { full.write_line("A LINE LONGER THAN THE DISK HOLDS"); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(code, runtime_error::disk_write_error);
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.code, runtime_error::disk_write_error);
  EXPECT_EQ(heard.problem, OutputProblem::disk_full);
  EXPECT_TRUE(heard.names_then.empty());

  // A folder gone between the creation and the first write: the creation's
  // fault, found by the write.
  heard = HeardFailure{};
  DosTextOutput gone;
  gone.set_failure_handler(hear_failure);
  gone.create(folder / "MISSING/FILE_ID.1");
  EXPECT_EQ(gone.error(), dos_error::path_not_found);
  EXPECT_EQ(halt_code([&] { gone.write_line("LINE"); }), runtime_error::path_not_found);
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.problem, OutputProblem::no_folder);

  // A folder that took the name while the file was written: found at close.
  heard = HeardFailure{};
  DosTextOutput taken;
  taken.set_failure_handler(hear_failure);
  taken.create(folder / "TEMP/FILE_ID.6");
  taken.write_line("LINE");
  folder.make_folder("TEMP/FILE_ID.6");
  EXPECT_NE(halt_code([&] { taken.close(); }), 0);
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.problem, OutputProblem::name_is_folder);
  EXPECT_EQ(heard.names_then, std::vector<std::string>{"FILE_ID.6"});
}

// What somebody plants under the description's name before it is written
// (a FIFO, a hard link to a file of theirs, a file they hold open) is
// replaced, never written to: the planted file keeps its bytes and the
// description is a file of its own.
TEST_P(DosOutputs, NothingPlantedUnderTheNameIsWrittenTo) {
  // The FIFO would block a writer that opened it; the hard link and the open file would let
  // written bytes reach a file that belongs to somebody else.
  enum class Planted { fifo, hard_link, held_open };
  struct Case {
    const char* name;
    Planted planted;
    const char* under;
  };
  const Case cases[] = {
      {"a FIFO", Planted::fifo, "FILE_ID.1"},
      {"a hard link", Planted::hard_link, "FILE_ID.1"},
      {"a hard link in another case", Planted::hard_link, "file_id.1"},
      {"a file held open", Planted::held_open, "FILE_ID.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder place;
    place.make_folder("TEMP");
    place.write_file("target", "the planter's own file\n");
    const std::string under = place / ("TEMP/" + std::string(c.under));
    // Stays -1 unless the case keeps a file open, and so tells the end of the loop whether there
    // is a holder to write with.
    int held = -1;
    if (c.planted == Planted::fifo) {
      ASSERT_EQ(::mkfifo(under.c_str(), 0666), 0);
    }
    if (c.planted == Planted::hard_link) {
      ASSERT_EQ(::link((place / "target").c_str(), under.c_str()), 0);
    }
    if (c.planted == Planted::held_open) {
      held = ::open(under.c_str(), O_RDWR | O_CREAT, 0666);
      ASSERT_GE(held, 0);
    }
    DosTextOutput output;
    output.create(place / "TEMP/FILE_ID.1");
    output.write_line("THE DOOR'S OWN LINE");
    output.close();
    // The new file takes over the spelling of the planted entry, and nothing else is left in the
    // folder.
    EXPECT_EQ(place.names("TEMP"), std::vector<std::string>{c.under});
    EXPECT_EQ(place.read_file("TEMP/" + std::string(c.under)), "THE DOOR'S OWN LINE\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(under.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // One link proves a file of its own: had the output gone into the hard-linked file, the count
    // would be 2 and the target's text changed.
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(place.read_file("target"), "the planter's own file\n");
    if (held >= 0) {
      // Whatever the holder writes now goes to their own file.
      ASSERT_EQ(::write(held, "REWRITTEN\r\n", 11), 11);
      ::close(held);
      EXPECT_EQ(place.read_file("TEMP/FILE_ID.1"), "THE DOOR'S OWN LINE\r\n");
    }
  }
}

// A door killed while it writes leaves at most a hidden temporary file; the
// next call on the node removes it, and nothing that is not one of its own.
TEST_P(DosOutputs, WhatAKilledDoorLeftIsRemovedByTheNextCall) {
  folder.make_folder("TEMP");
  // The child plays the killed door in a process of its own, since the parent has to live on to
  // look at what is left. It shares the folder on disk but none of the clean-up.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DosTextOutput output;
    output.create(folder / "TEMP/FILE_ID.1");
    output.write_line("HALF");
    ::_exit(0);  // as a kill would end it: no destructor, no exit chain
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::vector<std::string> left = folder.names("TEMP");
  // An unnamed file goes with its program; a named one stays until removed.
  ASSERT_EQ(left.size(), unnamed() ? 0u : 1u);
  // These must all survive. The pattern asks for the same file name, 16 hexadecimal digits and
  // .tmp at the very end: one name here has 15 digits, one has a g as its last, and one has a ~
  // behind.
  const char* others[] = {
      "FILE_ID.1",                               // the description itself
      ".talok-FILE_ID.2-0123456789abcdef.tmp",   // another node's
      ".talok-FILE_ID.1-0123456789abcde.tmp",    // not the door's pattern
      ".talok-FILE_ID.1-0123456789abcdeg.tmp",   // not the door's pattern
      ".talok-FILE_ID.1-0123456789abcdef.tmp~",  // not the door's pattern
      ".talok-4242-1.tmp",                       // no node to tell
  };
  for (const char* name : others) folder.write_file("TEMP/" + std::string(name), "x");
  // The same node's name in small letters does match and is removed, as names count in any case.
  folder.write_file("TEMP/.talok-file_id.1-fedcba9876543210.tmp", "an earlier case's");
  EXPECT_EQ(dos_erase_abandoned_outputs(folder / "TEMP/FILE_ID.1"), dos_error::none);
  std::vector<std::string> kept(std::begin(others), std::end(others));
  // The folder's names are compared in order, so the expected ones are sorted first.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folder.names("TEMP"), kept);
  // A missing folder holds nothing to remove and counts as success.
  EXPECT_EQ(dos_erase_abandoned_outputs(folder / "MISSING/FILE_ID.1"), dos_error::none);
}

TEST_F(DosFiles, SearchLooksInTheCurrentDirectoryFirstThenAlongThePath) {
  folder.write_file("cwd/TALOK.CFG", "here");
  folder.write_file("one/talok.cfg", "one");
  folder.write_file("two/TALOK.CFG", "two");
  folder.write_file("two/TALOK.AN1", "screen");
  folder.make_folder("one/TALOK.AN1");  // a folder never counts as a hit
  folder.make_folder("empty");
  const CurrentDirectory here(folder / "cwd");
  // The list starts with an empty entry, names a folder that does not exist, has another empty
  // entry in the middle and ends in a slash. None of these may stop the search or double the slash
  // in the result.
  const std::string list = ":" + folder / "missing" + ":" + folder / "one" + "::" + folder / "two/";
  struct Case {
    const char* name;
    std::string found;
  };
  // A hit in the current directory comes back as the bare name asked for, not as TALOK.CFG on
  // disk. For TALOK.AN1 the folder of that name in "one" is passed over and the file in "two"
  // found. No hit and an empty name both give an empty string.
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
  // With nothing in the current directory the list decides, and "one" comes before "two". The
  // result has the spelling asked for, though the file is talok.cfg, so opening it relies on the
  // lookup in any case.
  const std::string found = dos_fsearch("TALOK.CFG", list);
  EXPECT_EQ(found, folder / "one/TALOK.CFG");
  EXPECT_EQ(DosTextFile().open_read(found), true);
}

TEST_F(DosFiles, AnEntrySearchFindsWhatStandsUnderTheName) {
  folder.make_folder("one/TALOK.CFG");
  folder.write_file("two/TALOK.CFG", "two");
  folder.make_folder("here");
  ASSERT_EQ(::mkfifo((folder / "two/TALOK.AN1").c_str(), 0644), 0);
  const CurrentDirectory here(folder / "here");
  const std::string list = folder / "one" + ":" + folder / "two";
  // The two searches differ in what counts as a hit. dos_fsearch wants a file and goes on past the
  // folder in "one"; dos_fsearch_entry stops at whatever has the name, be it a folder or a FIFO,
  // so a caller can tell something unusable from nothing at all.
  EXPECT_EQ(dos_fsearch("TALOK.CFG", list), folder / "two/TALOK.CFG");
  EXPECT_EQ(dos_fsearch_entry("TALOK.CFG", list), folder / "one/TALOK.CFG");
  EXPECT_EQ(dos_fsearch("TALOK.AN1", list), "");
  EXPECT_EQ(dos_fsearch_entry("TALOK.AN1", list), folder / "two/TALOK.AN1");
  EXPECT_EQ(dos_fsearch_entry("TALOK.AN2", list), "");
}

TEST_F(DosFiles, ExpansionGivesTheHostsAbsolutePath) {
  folder.write_file("Door/talok.cfg", "x");
  const CurrentDirectory here(folder / "Door");
  const EnvironmentVariable drive("TALOK_DRIVE_D", folder.path());
  struct Case {
    const char* name;
    std::string expanded;
  };
  // Names start from the current directory unless a drive is given, dots are folded away, and the
  // parts that exist take their spelling on disk. kelvor.ctl does not exist and keeps the one
  // asked for; an empty name gives the current directory.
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
  // A blank inside an argument does not split it, and an empty argument still counts and keeps its
  // number, so "/PC:\BBS" is the fourth. Numbers outside 1 to 4 give an empty string.
  set_command_line({"/N2", "two words", "", "/PC:\\BBS"});
  EXPECT_EQ(param_count(), 4);
  EXPECT_EQ(param_str(1), "/N2");
  EXPECT_EQ(param_str(2), "two words");
  EXPECT_EQ(param_str(3), "");
  EXPECT_EQ(param_str(4), "/PC:\\BBS");
  EXPECT_EQ(param_str(0), "");
  EXPECT_EQ(param_str(5), "");
  // An empty list replaces the former arguments, so none of them reaches a later test.
  set_command_line({});
  EXPECT_EQ(param_count(), 0);
}

TEST(DosEnvironment, AMissingVariableIsEmpty) {
  const auto unset = EnvironmentVariable::unset("TALOK_TEST_NOTHING");
  // Unset and empty look the same to the caller. A value that is set comes back as written, with
  // its drive and backslashes not turned into a host path.
  EXPECT_EQ(dos_getenv("TALOK_TEST_NOTHING"), "");
  const EnvironmentVariable set("TALOK_TEST_NOTHING", "C:\\BBS");
  EXPECT_EQ(dos_getenv("TALOK_TEST_NOTHING"), "C:\\BBS");
}

}  // namespace
}  // namespace talok
