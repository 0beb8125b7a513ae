// Colour control. The caller's terminal is told only what differs from the
// colours it was told last (remote_fg, remote_bg), in the shortest SGR
// sequence: an attribute (bright, blinking) is switched on by adding it, and
// switched off only by a reset, after which the background is given again.
#include "door/colour.h"

#include <array>
#include <string>
#include <string_view>

#include "door/door_output.h"
#include "platform/dos/short_str.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"

namespace talok {

namespace {

constexpr uint8_t max_foreground = 31;
constexpr uint8_t max_background = 7;

// PC base colours 0 to 7 as ANSI codes: red and blue trade places.
constexpr std::array<uint8_t, 8> foreground_codes{30, 34, 32, 36, 31, 35, 33, 37};
constexpr std::array<uint8_t, 8> background_codes{40, 44, 42, 46, 41, 45, 43, 47};

// Attribute groups of a foreground: plain 0-7, bright 8-15, blinking 16-23,
// bright blinking 24-31.
int attribute_group(uint8_t foreground) {
  return foreground / 8;
}

// What goes before the colour code, by the group of the new foreground (row)
// and of the one the caller has now (column).
constexpr std::array<std::array<std::string_view, 4>, 4> prefixes{{
    {"", "0;", "0;", "0;"},
    {"1;", "", "0;1;", "0;1;"},
    {"5;", "0;5;", "", "0;5;"},
    {"1;5;", "5;", "1;", ""},
}};

std::string_view prefix(uint8_t wanted, uint8_t current) {
  return prefixes[attribute_group(wanted)][attribute_group(current)];
}

bool is_reset(std::string_view attribute_text) {
  return attribute_text.starts_with("0;");
}

std::string foreground_code(uint8_t foreground) {
  return int_to_str(foreground_codes[foreground % 8]);
}

std::string background_code(uint8_t background) {
  return int_to_str(background_codes[background]);
}

void send_sgr(std::string_view parameters) {
  std::string sequence = "\x1b[";
  sequence.append(parameters);
  sequence.push_back('m');
  remote_send(sequence);
}

}  // namespace

void local_set_fg(uint8_t colour) {
  if (door().local_color)
    text_screen().set_text_color(colour);
  door().local_fg = colour;
}

void local_set_bg(uint8_t colour) {
  if (door().local_color)
    text_screen().set_text_background(colour);
  door().local_bg = colour;
}

void door_set_fg(uint8_t colour) {
  if (colour > max_foreground || colour == door().remote_fg)
    return;
  if (!door().local_screen_off)
    local_set_fg(colour);
  if (!door().local_mode) {
    if (colour == colour::light_grey && door().remote_bg == colour::black) {
      send_sgr("0");
    } else {
      const std::string_view attributes = prefix(colour, door().remote_fg);
      std::string parameters(attributes);
      parameters.append(foreground_code(colour));
      if (is_reset(attributes) && door().remote_bg != colour::black) {
        parameters.push_back(';');
        parameters.append(background_code(door().remote_bg));
      }
      send_sgr(parameters);
    }
  }
  door().remote_fg = colour;
}

void door_set_bg(uint8_t colour) {
  if (colour > max_background || colour == door().remote_bg)
    return;
  if (!door().local_screen_off)
    local_set_bg(colour);
  door().remote_bg = colour;
  if (!door().local_mode) {
    if (door().remote_fg == colour::light_grey && colour == colour::black) {
      send_sgr("0");
    } else {
      send_sgr(background_code(colour));
    }
  }
}

void door_set_color(uint8_t foreground, uint8_t background) {
  if (foreground > max_foreground || background > max_background)
    return;
  const bool foreground_differs = foreground != door().remote_fg;
  const bool background_differs = background != door().remote_bg;
  if (!foreground_differs && !background_differs)
    return;
  if (!foreground_differs) {
    door_set_bg(background);
    return;
  }
  if (!background_differs) {
    door_set_fg(foreground);
    return;
  }
  if (!door().local_screen_off) {
    local_set_fg(foreground);
    local_set_bg(background);
  }
  if (!door().local_mode) {
    if (foreground == colour::light_grey && background == colour::black) {
      send_sgr("0");
    } else {
      const std::string_view attributes = prefix(foreground, door().remote_fg);
      std::string parameters(attributes);
      parameters.append(foreground_code(foreground));
      if (!(is_reset(attributes) && background == colour::black)) {
        parameters.push_back(';');
        parameters.append(background_code(background));
      }
      send_sgr(parameters);
    }
  }
  door().remote_fg = foreground;
  door().remote_bg = background;
}

}  // namespace talok
