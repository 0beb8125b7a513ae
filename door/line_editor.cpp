// The line editor. One line from either keyboard with echo on both screens
// and backspace editing; a line typed with ";" between its parts fills the
// command stack, whose parts then answer the following prompts without
// waiting for keys; the part handed on leaves the line it was typed on.
#include "door/line_editor.h"

#include <string>

#include "door/colour.h"
#include "door/door_output.h"
#include "door/key_input.h"
#include "door/sysop.h"
#include "platform/dos/key_codes.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"

namespace talok {

namespace {
constexpr char separator = ';';

void cut_to(ShortStr<255>& line, int maximum_length) {
  line.truncate(maximum_length < 0 ? 0 : static_cast<std::size_t>(maximum_length));
}

ShortStr<255> take_whole_stack() {
  ShortStr<255> answer = door().command_stack;
  door().command_stack.clear();
  return answer;
}

// What went on to the stack is taken off the line on both screens the way
// Backspace takes a character off, so that the line shows what it keeps on a
// terminal without ANSI as well, and the backdrop beyond the line stays.
void erase_from_end(std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) door_write("\b \b");
}
}  // namespace

ShortStr<255> pop_stacked_command() {
  ShortStr<255>& stack = door().command_stack;
  if (stack.empty())
    return {};
  const std::string_view text = stack.view();
  const std::size_t split = text.find(separator);
  if (split == std::string_view::npos) {
    ShortStr<255> answer = stack;
    stack.clear();
    return answer;
  }
  ShortStr<255> answer(text.substr(0, split));
  stack = std::string(text.substr(split + 1));
  return answer;
}

void door_prompt(ShortStr<255>& line, int maximum_length, PromptsAfter after) {
  const uint8_t colour_before = door().remote_fg;
  line = after == PromptsAfter::none ? take_whole_stack() : pop_stacked_command();
  if (!line.empty()) {
    door_set_fg(colour::white);
    cut_to(line, maximum_length);
    door_write(line);
    door_set_fg(colour_before);
    return;
  }
  // Where the line began, and its colours: a chat opened while it is being
  // typed draws over the lower rows and leaves the cursor in them.
  const int start_column = text_screen().where_x();
  const int start_row = text_screen().where_y();
  const uint8_t echo_fg = door().remote_fg;
  const uint8_t echo_bg = door().remote_bg;
  sysop_chat_ended();  // a chat before this prompt is not this line's
  uint8_t key = 0;
  do {
    key = read_printable_key();
    if (sysop_chat_ended()) {
      // The chat's 3 is no key the caller typed: the line is shown again
      // where it stood, on both screens, with the cursor after it.
      door_set_color(echo_fg, echo_bg);
      door_goto_xy(start_column, start_row);
      door_write(line);
      continue;
    }
    if (key != key::backspace && key != key::enter &&
        static_cast<int>(line.size()) < maximum_length) {
      line.push_back(static_cast<char>(key));
      door_write(std::string(1, static_cast<char>(key)));
    }
    if (key == key::backspace && !line.empty()) {
      line.pop_back();
      door_write("\b");
      door_write(" ");
      door_write("\b");
    }
  } while (key != key::enter);
  const std::size_t split =
      after == PromptsAfter::none ? std::string_view::npos : line.view().find(separator);
  if (split != std::string_view::npos)
    erase_from_end(line.size() - split);
  door_writeln("");
  if (split != std::string_view::npos) {
    door().command_stack = line;
    line = pop_stacked_command();
    cut_to(line, maximum_length);
  }
}

}  // namespace talok
