/*
 * Checks how the program finds its configuration and screen files and how it picks one screen at
 * random. find_program_files() searches the current folder and then PATH, taking names in another
 * case too; choose_screen_file() then draws among the screens found, by the time of day. The
 * folders are real temporary ones, with the current folder and PATH changed for the length of a
 * call or a test. One fixture also puts its own folder lister under the search, to record which
 * folders are read and to refuse one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/search_path.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos_files.h"
#include "tests/support/dos_temp_folder.h"

namespace talok {
namespace {

using testing::CurrentDirectory;
using testing::EnvironmentVariable;
using testing::TempFolder;

TEST(RandomIndex, EveryEntryIsDrawnAboutEquallyOften) {
  for (const std::size_t count : {1u, 2u, 3u, 9u}) {
    SCOPED_TRACE(count);
    std::array<int, 9> drawn{};
    int runs = 0;
    // One run a second for an hour of the morning, seeded as a run would be.
    for (int minute = 0; minute < 60; ++minute) {
      for (int second = 0; second < 60; ++second) {
        // Only the minute and second move, while the hour and hundredths stay the same. The spread
        // therefore has to come from neighbouring times, where a weak mix of the seed would favour
        // some entries.
        seed_random(TimeOfDay{9, minute, second, 37});
        const std::size_t index = random_index(count);
        // Has to stop the test here: the index goes into drawn, which has room for 9 entries, the
        // largest count tried.
        ASSERT_LT(index, count);
        ++drawn[index];
        ++runs;
      }
    }
    // For 9 entries 3600 / 9 = 400 draws are expected, and 341 to 459 pass; for 1 entry all 3600
    // fall on index 0.
    const double expected = static_cast<double>(runs) / static_cast<double>(count);
    for (std::size_t index = 0; index < count; ++index) {
      SCOPED_TRACE(index);
      EXPECT_GT(drawn[index], expected * 0.85);
      EXPECT_LT(drawn[index], expected * 1.15);
    }
  }
}

TEST(RandomIndex, TheSameTimeOfDayDrawsTheSame) {
  seed_random(TimeOfDay{23, 59, 59, 99});
  const std::size_t first = random_index(9);
  seed_random(TimeOfDay{23, 59, 59, 99});
  EXPECT_EQ(random_index(9), first);
}

class ScreenChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.make_folder("here");
    folder.make_folder("path1");
    folder.make_folder("path2");
  }
  // The clock is a local of the test that set it, so the program must not go on using its address
  // afterwards.
  void TearDown() override { set_clock(nullptr); }

  // The run's choice, with "here" as the current folder and the two path
  // folders on PATH.
  std::string choose() {
    // Both guards last until the return value is made, so the search and the choice see the same
    // folders. The order matters: choose_screen_file() draws among what find_program_files() has
    // found.
    const CurrentDirectory here(folder / "here");
    const EnvironmentVariable path("PATH", folder / "path1" + ":" + folder / "path2");
    find_program_files();
    choose_screen_file();
    return app().screen_file_path.str();
  }

  TempFolder folder;
};

TEST_F(ScreenChoice, NoScreenFileLeavesThePathEmpty) {
  folder.write_file("path1/talok.an0", "not a screen file: the digits run from 1");
  folder.write_file("path1/talok.an10", "nor this");
  // A choice left from an earlier run has to be wiped, not kept, when nothing is found.
  app().screen_file_path = "left over";
  EXPECT_EQ(choose(), "");
}

TEST_F(ScreenChoice, TheCurrentFolderComesBeforePath) {
  folder.write_file("here/talok.an4", "here");
  folder.write_file("path1/talok.an4", "on the path");
  EXPECT_EQ(choose(), folder / "here/talok.an4");
}

TEST_F(ScreenChoice, PathFoldersAreSearchedInOrder) {
  folder.write_file("path2/talok.an6", "second");
  EXPECT_EQ(choose(), folder / "path2/talok.an6");
  // The second choose() searches anew and so sees the file added since; path1 stands first on PATH
  // and wins over the same name in path2.
  folder.write_file("path1/talok.an6", "first");
  EXPECT_EQ(choose(), folder / "path1/talok.an6");
}

TEST_F(ScreenChoice, OnlyTheFilesFoundAreChosenAndEachOfThem) {
  folder.write_file("path1/talok.an2", "two");
  folder.write_file("path2/talok.an7", "seven");
  const std::string two = folder / "path1/talok.an2";
  const std::string seven = folder / "path2/talok.an7";
  int twos = 0;
  int sevens = 0;
  // The choice draws from the time of day it starts at: a clock of the
  // test's own gives each run another second.
  FixedClock clock;
  set_clock(&clock);
  for (int second = 0; second < 60; ++second) {
    SCOPED_TRACE(second);
    // Sixty times of day give sixty seeds, enough for both files to turn up; one fixed time would
    // draw the same file on each run.
    clock.set(12, 0, second);
    const std::string chosen = choose();
    ASSERT_TRUE(chosen == two || chosen == seven) << chosen;
    (chosen == two ? twos : sevens) += 1;
  }
  EXPECT_GT(twos, 0);
  EXPECT_GT(sevens, 0);
}

// The search of the program's files with the folders read through a lister
// that records each read and takes every folder named "locked" for one that
// cannot be read (as root every folder can be).
class ProgramFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is static and outlives a test, so it is emptied before the recording lister goes
    // in.
    reads().clear();
    dos_folder_reading_reset();
    dos_set_folder_lister(recording_lister);
  }
  void TearDown() override { dos_folder_reading_reset(); }

  static std::vector<std::string>& reads() {
    static std::vector<std::string> folders;
    return folders;
  }

  static bool recording_lister(const std::string& folder, std::vector<std::string>& names) {
    // Noted before the refusal below, so that a failed read counts too. An empty name is the
    // current folder and is recorded by its full path, which makes it equal to the same folder
    // named on PATH.
    reads().push_back(folder.empty() ? std::filesystem::current_path().string() : folder);
    if (std::filesystem::path(folder).filename() == "locked")
      return false;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder.empty() ? "." : folder, error))
      names.push_back(entry.path().filename().string());
    // directory_iterator leaves out the two dot entries; they are added so that the search meets
    // them as well.
    names.emplace_back(".");
    names.emplace_back("..");
    return !error;
  }

  TempFolder folder;
};

// One board, every name a case of its own: TALOK.CFG and talok.an1 to
// talok.an9 in the current folder "here" and along a PATH with a missing
// folder, an unreadable one, one named in another case and one named twice.
TEST_F(ProgramFiles, EachNameIsFoundWhereASearchOfItAloneFindsIt) {
  for (const char* name : {"here", "path1", "path2", "locked"}) folder.make_folder(name);
  folder.make_folder("here/TALOK.CFG");         // only an entry: a folder
  folder.write_file("path1/talok.cfg", "cfg");  // the regular file, in another case
  folder.write_file("here/talok.an1", "1");
  folder.write_file("path1/talok.an1", "1 too late");
  folder.write_file("path1/Talok.an2", "2");
  // 'A' is 0x41 and 'a' is 0x61, so TALOK.AN2 sorts before Talok.an2.
  folder.write_file("path1/TALOK.AN2", "2, first in byte order");
  folder.make_folder("path1/talok.an3");
  folder.write_file("path2/talok.an3", "3");
  folder.make_folder("path1/talok.an4");  // the exact name, a folder, hides...
  folder.write_file("path1/TALOK.AN4", "...this file of another case");
  folder.write_file("path2/Talok.An4", "4");
  folder.write_file("locked/talok.an5", "5: the exact name needs no reading");
  folder.write_file("locked/TALOK.AN6", "another case needs reading");
  folder.write_file("path2/talok.AN6", "6");
  folder.write_file("here/TALOK.An8", "8");
  folder.write_file("path2/talok.an9", "9");
  // The / binds before the +, so whole paths are joined with colons. The missing folder would be a
  // sibling of the temporary one, and PATH2 has to be matched to path2.
  const std::string path_list = folder / "path1" + ":" + folder.path() +
                                "-missing:" + folder / "locked" + ":" + folder / "PATH2" + ":" +
                                folder / "path1";
  const CurrentDirectory here(folder / "here");
  const EnvironmentVariable path("PATH", path_list);

  find_program_files();

  struct Case {
    const char* what;
    std::string name;
    std::string found;  // the full path of the regular file; empty: none
  };
  const Case cases[] = {
      {"config: a folder in the current one, a file of another case on PATH", "TALOK.CFG",
       folder / "path1/talok.cfg"},
      {"the current folder before PATH", "talok.an1", folder / "here/talok.an1"},
      {"two other cases: the first in byte order", "talok.an2", folder / "path1/TALOK.AN2"},
      {"a folder of the name does not count", "talok.an3", folder / "path2/talok.an3"},
      {"an exact folder hides another case of the same folder", "talok.an4",
       folder / "path2/Talok.An4"},
      {"an unreadable folder gives its exact names", "talok.an5", folder / "locked/talok.an5"},
      {"an unreadable folder gives no other case", "talok.an6", folder / "path2/talok.AN6"},
      {"no such file anywhere", "talok.an7", ""},
      {"another case in the current folder", "talok.an8", folder / "here/TALOK.An8"},
      {"a PATH folder named in another case", "talok.an9", folder / "path2/talok.an9"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  // One search for the whole list of names, compared below with a search for each name alone. The
  // two must agree on the file and on the entry, which may be a folder, as here/TALOK.CFG is.
  const std::vector<SearchFinding> together = dos_fsearch_names(names, path_list);
  ASSERT_EQ(together.size(), names.size());
  std::vector<std::string> screens;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Makes a hit comparable as a full path; an empty result stays empty and so still means none.
    const auto expanded = [](const std::string& found) {
      return found.empty() ? found : dos_fexpand(found);
    };
    EXPECT_EQ(expanded(together[i].file), c.found);
    // The same as the search of the name by itself.
    EXPECT_EQ(expanded(together[i].file), expanded(dos_fsearch(c.name, path_list)));
    EXPECT_EQ(expanded(together[i].entry), expanded(dos_fsearch_entry(c.name, path_list)));
    // Leaves out the configuration at index 0. Of the nine screens only talok.an7 is missing, so
    // eight paths in digit order must match app().screen_files.
    if (i > 0 && !c.found.empty())
      screens.push_back(c.found);
  }
  EXPECT_EQ(dos_fexpand(app().config_path.view()), folder / "path1/talok.cfg");
  std::vector<std::string> kept;
  for (const std::string& found : app().screen_files) kept.push_back(dos_fexpand(found));
  EXPECT_EQ(kept, screens);
}

TEST_F(ProgramFiles, EveryFolderIsReadAtMostOnceForAllTheNames) {
  for (const char* name : {"here", "path1", "path2", "locked"}) folder.make_folder(name);
  folder.write_file("here/TALOK.CFG", "cfg");
  folder.write_file("here/talok.an1", "1");
  folder.write_file("path2/TALOK.AN9", "9");
  // path1 is listed twice, here is also the current folder, and path2 comes again with a trailing
  // slash: six entries but four folders. The names talok.an2 to talok.an8 exist nowhere, which
  // drives the search through the whole list.
  const std::string path_list = folder / "path1" + ":" + folder / "locked" + ":" +
                                folder / "path2" + ":" + folder / "path1" + ":" + folder / "here" +
                                ":" + folder / "path2/";
  const CurrentDirectory here(folder / "here");
  const EnvironmentVariable path("PATH", path_list);

  find_program_files();

  EXPECT_EQ(dos_fexpand(app().config_path.view()), folder / "here/TALOK.CFG");
  ASSERT_EQ(app().screen_files.size(), 2u);
  EXPECT_EQ(dos_fexpand(app().screen_files[1]), folder / "path2/TALOK.AN9");
  std::vector<std::string> read = reads();
  // Sorted because the test is on how often a folder is read, not on the order. The folder locked
  // belongs in the result: its refused read counts as one and must not be tried again.
  std::sort(read.begin(), read.end());
  const std::vector<std::string> each_once{folder / "here", folder / "locked", folder / "path1",
                                           folder / "path2"};
  EXPECT_EQ(read, each_once);
  EXPECT_EQ(dos_folder_reads(), each_once.size());
}

TEST_F(ProgramFiles, NamesFoundExactlyReadNoFolder) {
  folder.make_folder("here");
  folder.write_file("here/TALOK.CFG", "cfg");
  // With TALOK.CFG, all ten names stand in the current folder in their exact spelling, so they are
  // found by asking for them directly; a listing is needed only to match another case.
  for (char digit = '1'; digit <= '9'; ++digit)
    folder.write_file(std::string("here/talok.an") + digit, "screen");
  const CurrentDirectory here(folder / "here");
  const EnvironmentVariable path("PATH", folder / "missing");

  find_program_files();

  EXPECT_EQ(app().screen_files.size(), 9u);
  EXPECT_EQ(dos_folder_reads(), 0u);
}

}  // namespace
}  // namespace talok
