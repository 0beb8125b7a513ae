// What the sysop's chat and the inactivity warning draw over comes back when
// they end, on both screens, with the caller's cursor and colours where they
// were: the whole door's key wait run on the scripted PC.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "door/colour.h"
#include "door/door_output.h"
#include "door/key_input.h"
#include "platform/dos/key_codes.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"
#include "tests/support/scripted_pc.h"

namespace talok {
namespace {

struct Picture {
  std::array<Cell, screen_columns> local{};
  std::array<CallerCell, screen_columns> caller{};
  friend bool operator==(const Picture&, const Picture&) = default;
};

class PutBack : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.open_caller_line();
    door().ansi_capable = true;
    text_screen().set_window(1, 1, 80, 24);
    // A screen file's rows in colour where the warning and the chat go, and
    // the caller's line being typed on row 4.
    door_set_color(colour::yellow, colour::blue);
    door_write_at(10, 16, "Row sixteen of the screen file");
    door_set_color(colour::light_green, colour::black);
    door_write_at(10, 20, "Describe the file you sent");
    door_set_color(colour::light_magenta, colour::red);
    door_write_at(70, 24, "bottom");
    door_set_color(colour::white, colour::black);
    door_write_at(1, 4, ":half");
    for (int row = 1; row <= 24; ++row) before.push_back(picture(row));
  }

  Picture picture(int row) {
    Picture shown;
    for (int column = 1; column <= screen_columns; ++column) {
      shown.local[column - 1] = text_screen().cell(column, row);
      shown.caller[column - 1] = pc.caller_screen().cell(column, row);
    }
    return shown;
  }

  void expect_all_as_before() {
    for (int row = 1; row <= 24; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      EXPECT_EQ(picture(row), before[row - 1]);
    }
    EXPECT_EQ(text_screen().where_x(), 6);
    EXPECT_EQ(text_screen().where_y(), 4);
    EXPECT_EQ(pc.caller_screen().cursor_column(), 6);
    EXPECT_EQ(pc.caller_screen().cursor_row(), 4);
    EXPECT_EQ(door().remote_fg, colour::white);
    EXPECT_EQ(pc.caller_screen().current_fg(), colour::white);
    EXPECT_EQ(text_screen().text_attr(), colour::white);
  }

  ScriptedPc pc;
  std::vector<Picture> before;
};

TEST_F(PutBack, TheChatsRowsComeBackAtEsc) {
  std::string chat_row;
  pc.then_function_key(2)
      .then_caller_types("hello\r")
      .then_local_types("hi")
      .then([&] { chat_row = pc.caller_screen().row_text(20); })
      .then_local_types("\x1b");
  uint8_t key = 0;
  EXPECT_EQ(pc.run_door([&] { key = door_read_key(); }), ScriptedPc::door_returned);
  EXPECT_EQ(key, key::ctrl_c);
  EXPECT_EQ(chat_row, "\xAFhello");
  expect_all_as_before();
}

TEST_F(PutBack, TheInactivityWarningsRowComesBackAtAKey) {
  door().inactivity_seconds = 10;
  std::string warned;
  pc.then_advance_ms(6'000).then_idle(3).then([&] { warned = pc.caller_screen().row_text(16); });
  pc.then_caller_types("x");
  uint8_t key = 0;
  EXPECT_EQ(pc.run_door([&] { key = door_wait_key(); }), ScriptedPc::door_returned);
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(warned.rfind("No key for a while", 0), 0u) << warned;
  expect_all_as_before();
}

}  // namespace
}  // namespace talok
