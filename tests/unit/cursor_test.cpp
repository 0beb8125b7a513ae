/*
 * Installs a fake video BIOS for one adapter after another and checks the kind, cell height and
 * cursor shape worked out from it. The cursor calls act on the shared text screen, so the results
 * are read back there, while the fake keeps the cursor types it was asked to set.
 */
#include "display/cursor.h"

#include <gtest/gtest.h>

#include "platform/pc/text_screen.h"
#include "tests/support/fake_video_bios.h"

namespace talok {
namespace {

using testing::FakeAdapter;

class CursorTest : public ::testing::Test {
 protected:
  // The screen and the fake BIOS both outlast a test object, so one is reset before each test and
  // the other removed after it.
  void SetUp() override { text_screen().reset(); }
  void TearDown() override { testing::remove_fake_video_bios(); }
};

TEST_F(CursorTest, AdapterKindCellHeightAndUnderline) {
  struct Case {
    const char* name;
    FakeAdapter adapter;
    bool ega;
    AdapterKind kind;
    uint16_t height;
  };
  // The adapters before the EGA report a font height of 0, so their height follows from the
  // display: 8 for colour, 14 for monochrome.
  const Case cases[] = {
      {"VGA, 16-line font", {true, false, 2, 16}, true, 3, 16},
      {"EGA on a monochrome display", {true, true, 3, 14}, true, 2, 14},
      {"EGA with an 8-line font", {true, false, 2, 8}, true, 3, 8},
      {"colour adapter before the EGA, 80x25 colour", {false, false, 2, 0}, false, 1, 8},
      {"colour adapter before the EGA, 40x25 colour", {false, false, 1, 0}, false, 1, 8},
      {"before the EGA, no initial mode", {false, false, 0, 0}, false, 1, 8},
      {"monochrome adapter before the EGA", {false, false, 3, 0}, false, 0, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::install_fake_video_bios(c.adapter);
    EXPECT_EQ(is_ega_or_better(), c.ega);
    EXPECT_EQ(video_adapter_kind(), c.kind);
    EXPECT_EQ(char_height(), c.height);
    cursor_normal();
    EXPECT_EQ(text_screen().cursor_start_line(), c.height - 2);
    EXPECT_EQ(text_screen().cursor_end_line(), c.height - 1);
    EXPECT_TRUE(text_screen().cursor_visible());
  }
}

TEST_F(CursorTest, HideThenNormalGivesTheUnderlineWhateverTheShapeBefore) {
  testing::install_fake_video_bios(testing::vga_adapter);
  text_screen().set_cursor_shape(0, 15);  // a block cursor found at start
  cursor_hide();
  EXPECT_FALSE(text_screen().cursor_visible());
  ASSERT_EQ(testing::cursor_types_set().size(), 1u);
  // The start line is in the high byte, and its bit 5 (20h) turns the cursor off.
  EXPECT_EQ(testing::cursor_types_set()[0], 0x2000);
  cursor_normal();
  EXPECT_TRUE(text_screen().cursor_visible());
  EXPECT_EQ(text_screen().cursor_start_line(), 14);
  EXPECT_EQ(text_screen().cursor_end_line(), 15);
}

}  // namespace
}  // namespace talok
