#include "dropfile/drop_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/console_io.h"
#include "platform/exit_chain.h"
#include "platform/text_screen.h"
#include "tests/support/console_capture.h"
#include "tests/support/dos_temp_folder.h"

namespace talok {
namespace {

TEST(TextToInt, WholeNumbersOnly) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"2400", 2400},
      {"2400 ", 0},  // a trailing blank is not part of a number
      {" 2400", 2400},
      {"   -7", -7},
      {"+5", 5},
      {"-5", -5},
      {"- 5", 0},
      {"-", 0},
      {"12a", 0},
      {"1.5", 0},
      {"$3C", 60},
      {"$3c", 60},
      {"-$10", -16},
      {"$", 0},
      {"$G", 0},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"$100000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_to_int(c.text), c.value);
  }
}

TEST(SplitFullName, TheFirstBlankDividesAndLaterBlanksDrop) {
  struct Case {
    const char* text;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"JOHN Q PUBLIC", "JOHN", "QPUBLIC"},
      {"john smith", "john", "smith"},
      {" JOHN", "", "JOHN"},
      {"JOHN", "JOHN", ""},
      {"JOHN ", "JOHN", ""},
      {"JOHN   SMITH  ", "JOHN", "SMITH"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FullName name = split_full_name(c.text);
    EXPECT_EQ(name.first, c.first);
    EXPECT_EQ(name.last, c.last);
  }
}

class DropFileSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    set_stderr_is_caller_line(true);
    set_clock(&clock);
    text_screen().reset();
    door_state_reset();
  }
  void TearDown() override {
    set_clock(nullptr);
    set_stderr_is_caller_line(false);
    set_halt_throws(false);
    exit_chain_reset();
    door_state_reset();
  }
  testing::PauseRecordingClock clock;
};

TEST_F(DropFileSelection, ATypeWithoutAReaderStillNormalises) {
  for (const BbsType type : {BbsType{0}, BbsType{2}, BbsType{15}, BbsType{200}}) {
    SCOPED_TRACE(int(type));
    door_state_reset();
    door.user_first_name = "jane";
    door.user_last_name = "o'doe-smith";
    door.node_number = 0;
    door.baud_rate = 2400;
    door.graphics_mode = 3;
    door.time_left_minutes = 500;
    door.max_time_minutes = 60;
    read_drop_file(type);
    EXPECT_EQ(door.user_first_name.str(), "JANE");
    EXPECT_EQ(door.user_last_name.str(), "O'DOE-SMITH");
    EXPECT_EQ(door.node_number, 1);
    EXPECT_EQ(door.baud_rate, 0);
    EXPECT_TRUE(door.ansi_capable);
    EXPECT_EQ(door.time_left_minutes, 60);
  }
}

TEST_F(DropFileSelection, MinutesAreCappedAndGraphicsGiveAnsi) {
  struct Case {
    int16_t minutes;
    uint16_t max_time;
    int16_t expected_minutes;
    uint8_t graphics;
    bool ansi;
  };
  const Case cases[] = {
      {500, 60, 60, 1, false}, {-5, 60, -5, 2, false},         {30, 60, 30, 3, true},
      {60, 60, 60, 4, true},   {32767, 65535, 32767, 5, true}, {10, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minutes) + " of " + std::to_string(c.max_time));
    door_state_reset();
    door.time_left_minutes = c.minutes;
    door.max_time_minutes = c.max_time;
    door.graphics_mode = c.graphics;
    read_drop_file(2);
    EXPECT_EQ(door.time_left_minutes, c.expected_minutes);
    EXPECT_EQ(door.ansi_capable, c.ansi);
  }
}

TEST_F(DropFileSelection, AFatalErrorShowsTheLineBetweenBellsAndHaltsWithZero) {
  std::optional<int> code;
  try {
    door_fatal_error("Can't open DOOR.SYS");
  } catch (const Halted& halted) {
    code = halted.exit_code;
  }
  EXPECT_EQ(code, 0);
  ASSERT_EQ(clock.pauses().size(), 1u);
  EXPECT_EQ(clock.pauses()[0].milliseconds, 2000);
  EXPECT_EQ(clock.pauses()[0].bells_before, 4);
  EXPECT_EQ(clock.pauses()[0].rows, std::vector<std::string>{"ERROR: Can't open DOOR.SYS"});
}

}  // namespace
}  // namespace talok
