/*
 * Runs the local logon through read_drop_file with typed keys and checks the names, the door
 * settings, the node number and the screen that result. The fixture makes halt throw, so that an
 * ending door gives log_on an exit code to return instead of ending the test program. A logon that
 * waits for a key the case did not type is halted by the release hook and fails instead of
 * hanging. Keyboard, hooks and command line are global, so each test sets them up and takes them
 * down again.
 */
#include <gtest/gtest.h>

#include <optional>

#include "dropfile/drop_file.h"
#include "dropfile/readers.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_call.h"

namespace talok {
namespace {

// The keyboard ran dry: a logon that asks for more than the case typed.
constexpr int waited_for_more_keys = 99;

class LocalLogon : public ::testing::Test {
 protected:
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    set_release_hook([] { halt(waited_for_more_keys); });
    set_local_keyboard(&keyboard);
    text_screen().reset();
    set_command_line({});
    door().sysop_first_name = "Jane";
    door().sysop_last_name = "Doe";
  }
  void TearDown() override {
    // The keyboard is a member of this fixture, so the global pointer to it must be gone before
    // the fixture is.
    set_local_keyboard(nullptr);
    set_release_hook(nullptr);
    set_halt_throws(false);
    exit_chain_reset();
    set_command_line({});
  }

  // Gives nullopt when the logon returned normally, otherwise the exit code it halted with.
  std::optional<int> log_on(std::string_view keys) {
    keyboard.type(keys);
    try {
      read_drop_file(bbs::local);
    } catch (const Halted& halted) {
      return halted.exit_code;
    }
    return std::nullopt;
  }

  ScriptedKeyboard keyboard;
};

// The box is 33 columns wide: two corners or sides around 31 columns, which the middle row fills
// with 10 + 11 + 10.
const std::string box_top = "\xDA" + std::string(31, '\xC4') + "\xBF";
const std::string box_middle = "\xB3          Local Logon          \xB3";
const std::string box_bottom = "\xC0" + std::string(31, '\xC4') + "\xD9";
const std::string name_prompt = "Please enter your name below (or leave blank for Jane Doe):";

TEST_F(LocalLogon, TheAnswersGiveTheCallersName) {
  struct Case {
    const char* keys;
    const char* first;
    const char* last;
    bool asked_last_name;
  };
  // The first blank splits the names and later blanks are dropped, so "john q public" gives
  // QPUBLIC, while a blank in front leaves the first name empty. The last name is asked for only
  // if nothing follows the first. The long case types 40 characters for each name and keeps 30.
  const Case cases[] = {
      {"\r", "JANE", "DOE", false},
      {"john smith\r", "JOHN", "SMITH", false},
      {"john\rsmith\r", "JOHN", "SMITH", true},
      {"john\r\r", "JOHN", "", true},
      {"john \rsmith\r", "JOHN", "SMITH", true},  // nothing after the blank
      {"john q public\r", "JOHN", "QPUBLIC", false},
      {" john\r", "", "JOHN", false},
      {"jonn\b\bhn smiht\b\bth\r", "JOHN", "SMITH", false},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCD\r0123456789012345678901234567890123456789\r",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "012345678901234567890123456789", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    text_screen().reset();
    testing::fresh_call();
    // Set again after fresh_call, since the case of a lone Enter takes its name from the sysop's.
    door().sysop_first_name = "Jane";
    door().sysop_last_name = "Doe";
    door().com_port = 2;
    // A rate other than 0, so that the check below shows the logon clearing it; the port number
    // must survive.
    door().baud_rate = 2400;
    EXPECT_EQ(log_on(c.keys), std::nullopt);
    // No key may be left over, which would mean that a question was not asked.
    EXPECT_EQ(keyboard.pending(), 0u);
    EXPECT_EQ(door().user_first_name.str(), c.first);
    EXPECT_EQ(door().user_last_name.str(), c.last);
    EXPECT_TRUE(door().local_mode);
    EXPECT_EQ(door().graphics_mode, 3);
    EXPECT_TRUE(door().ansi_capable);
    EXPECT_EQ(door().time_left_minutes, 120);
    EXPECT_EQ(door().security_level, 255);
    EXPECT_EQ(door().com_port, 2);
    EXPECT_EQ(door().baud_rate, 0);
    const std::vector<std::string> rows = testing::console_rows();
    ASSERT_GE(rows.size(), 5u);
    // console_rows leaves out blank rows: three of the box and the name prompt come first, so the
    // answer is at index 4. The last name's prompt and answer make the 5 rows 7.
    EXPECT_EQ(rows[4].rfind(">", 0), 0u);
    EXPECT_EQ(rows.size() == 7, c.asked_last_name);
    if (c.asked_last_name) {
      EXPECT_EQ(rows[5], "Please enter your last name:");
    }
  }
}

TEST_F(LocalLogon, TheBoxAndPromptsStandOnTheirRows) {
  EXPECT_EQ(log_on("john\rsmith\r"), std::nullopt);
  const std::vector<std::string> expected{
      "",      box_top,     box_middle, box_bottom,
      "",      name_prompt, ">john",    "Please enter your last name:",
      ">smith"};
  for (std::size_t row = 0; row < expected.size(); ++row) {
    SCOPED_TRACE(row + 1);
    EXPECT_EQ(testing::console_row(static_cast<int>(row + 1)), expected[row]);
  }
  EXPECT_EQ(testing::console_row(10), "");
}

TEST_F(LocalLogon, ANodeAbove255EndsTheDoorBeforeTheLogon) {
  // A number beyond 32 bits is held at the end of the range, beyond 255 too;
  // read as 0 it would pass unseen.
  for (const char* node : {"256", "260", "70000", "4294967296", "99999999999", "$80000000"}) {
    SCOPED_TRACE(node);
    set_command_line({node});
    // The 7 must survive, as a refused number may not reach the record. Cut to a byte, 260 would
    // pass as node 4.
    door().node_number = 7;
    EXPECT_EQ(log_on("\r"), 1);
    EXPECT_EQ(door().node_number, 7);
  }
}

TEST_F(LocalLogon, AFirstParameterThatIsAPositiveNumberIsTheNode) {
  struct Case {
    std::vector<std::string> args;
    uint8_t node;
  };
  // Only the first parameter counts: "/L" in front hides the 4, and "/N7" behind it changes
  // nothing. Zero, negative numbers and text leave the record's 7, and '$' marks a hexadecimal
  // number.
  const Case cases[] = {
      {{"4"}, 4}, {{"4", "/N7"}, 4}, {{"0"}, 7},     {{"-2"}, 7},   {{"/L", "4"}, 7},
      {{}, 7},    {{"x"}, 7},        {{"255"}, 255}, {{"$10"}, 16},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& arg : c.args) name += "[" + arg + "]";
    SCOPED_TRACE(name);
    set_command_line(c.args);
    door().node_number = 7;
    EXPECT_EQ(log_on("\r"), std::nullopt);
    EXPECT_EQ(door().node_number, c.node);
  }
}

TEST_F(LocalLogon, ANodeOfZeroBecomesOne) {
  // No parameter is given here, so the zero comes from the record itself.
  door().node_number = 0;
  EXPECT_EQ(log_on("\r"), std::nullopt);
  EXPECT_EQ(door().node_number, 1);
}

}  // namespace
}  // namespace talok
