/*
 * Repeats a full-screen form until the caller accepts a description. Each pass reads the lines
 * straight into app().description_lines, where write_description later finds them, and the loop
 * ends once app().accepted is set.
 */
#include "app/entry_form.h"

#include <cstdint>

#include "app/app_state.h"
#include "app/search_path.h"
#include "door/colour.h"
#include "door/door_output.h"
#include "door/key_input.h"
#include "door/line_editor.h"
#include "door/screen_file.h"

namespace talok {

namespace {

constexpr int banner_column = 15;
constexpr int credit_column = 18;
// The version falls into the blank gap of the banner line.
constexpr int version_column = 21;
// Ten lines take rows 4 to 13, so a larger description_line_count would run into confirm_row.
constexpr int first_line_row = 4;
constexpr int confirm_row = 14;

void draw_heading() {
  door_set_color(colour::cyan, colour::black);
  door_write_at(banner_column, 1, banner_text);
  door_write_at(credit_column, 2, credit_text);
  // Written after the banner, whose blanks would wipe it out: the 11 characters fill columns 21 to
  // 31 of a gap from 20 to 32.
  door_set_color(colour::light_blue, colour::black);
  door_write_at(version_column, 1, version_text);
}

void read_lines() {
  for (int k = 0; k < description_line_count; ++k) {
    door_set_color(colour::light_blue, colour::black);
    door_write_at(1, first_line_row + k, ":");
    door_set_color(colour::white, colour::black);
    // No line follows the last to take a part after a ";": the last line
    // keeps what it shows.
    const PromptsAfter after =
        k + 1 < description_line_count ? PromptsAfter::some : PromptsAfter::none;
    door_prompt(app().description_lines[k], description_line_length, after);
  }
}

bool is_answer(uint8_t key) {
  return key == 'Y' || key == 'y' || key == 'N' || key == 'n';
}

// Any other key draws the question again.
uint8_t read_answer() {
  uint8_t answer = 0;
  do {
    door_set_color(colour::light_red, colour::black);
    door_write_at(1, confirm_row, confirm_text);
    answer = door_read_key();
  } while (!is_answer(answer));
  return answer;
}
}  // namespace

void entry_form_pass() {
  display_screen_file(app().screen_file_path.view());
  draw_heading();
  read_lines();
  const uint8_t answer = read_answer();
  if (answer == 'N' || answer == 'n')
    return;
  if (!app().description_lines[0].empty()) {
    app().accepted = true;
    return;
  }
  door_set_color(colour::light_red, colour::black);
  door_write_at(1, confirm_row, line_one_empty_text);
  door_read_key();
}

void entry_form() {
  // Chosen once, outside the loop, so each pass shows the same backdrop.
  choose_screen_file();
  while (!app().accepted) entry_form_pass();
}

}  // namespace talok
