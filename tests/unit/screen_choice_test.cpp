#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/app_state.h"
#include "app/search_path.h"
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
        seed_random(TimeOfDay{9, minute, second, 37});
        const std::size_t index = random_index(count);
        ASSERT_LT(index, count);
        ++drawn[index];
        ++runs;
      }
    }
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
    app_state_reset();
    folder.make_folder("here");
    folder.make_folder("path1");
    folder.make_folder("path2");
  }
  void TearDown() override { app_state_reset(); }

  // The run's choice, with "here" as the current folder and the two path
  // folders on PATH.
  std::string choose() {
    const CurrentDirectory here(folder / "here");
    const EnvironmentVariable path("PATH", folder / "path1" + ":" + folder / "path2");
    choose_screen_file();
    return app.screen_file_path.str();
  }

  TempFolder folder;
};

TEST_F(ScreenChoice, NoScreenFileLeavesThePathEmpty) {
  folder.write_file("path1/talok.an0", "not a screen file: the digits run from 1");
  folder.write_file("path1/talok.an10", "nor this");
  app.screen_file_path = "left over";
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
  for (int second = 0; second < 60; ++second) {
    SCOPED_TRACE(second);
    seed_random(TimeOfDay{12, 0, second, 0});
    const std::string chosen = choose();
    ASSERT_TRUE(chosen == two || chosen == seven) << chosen;
    (chosen == two ? twos : sevens) += 1;
  }
  EXPECT_GT(twos, 0);
  EXPECT_GT(sevens, 0);
}

}  // namespace
}  // namespace talok
