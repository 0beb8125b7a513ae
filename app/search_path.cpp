#include "app/search_path.h"

#include <random>
#include <vector>

#include "app/app_state.h"
#include "door/startup.h"
#include "platform/dos/dos_files.h"

namespace talok {

namespace {
constexpr int first_screen_digit = 1;
constexpr int last_screen_digit = 9;

std::mt19937& random_generator() {
  static std::mt19937 generator;
  return generator;
}
}  // namespace

std::string search_along_path(std::string_view name) {
  return dos_fsearch(name, dos_getenv("PATH"));
}

void locate_config() {
  app.config_path = search_along_path(config_file_name);
  // Where no regular file has the name, whatever has it (a folder, a FIFO)
  // is named, so that the control-file reader can say what it is.
  if (app.config_path.empty())
    app.config_path = dos_fsearch_entry(config_file_name, dos_getenv("PATH"));
  door_startup(dos_fexpand(app.config_path.view()));
}

void seed_random(const TimeOfDay& time) {
  const auto hundredths_of_day = static_cast<uint32_t>(
      ((time.hour * 60 + time.minute) * 60 + time.second) * 100 + time.hundredths);
  random_generator().seed(hundredths_of_day);
}

std::size_t random_index(std::size_t count) {
  std::uniform_int_distribution<std::size_t> draw(0, count - 1);
  return draw(random_generator());
}

void choose_screen_file() {
  seed_random(time_of_day());
  std::vector<std::string> found;
  for (int digit = first_screen_digit; digit <= last_screen_digit; ++digit) {
    std::string name(screen_file_stem);
    name += static_cast<char>('0' + digit);
    std::string path = search_along_path(name);
    if (!path.empty())
      found.push_back(std::move(path));
  }
  if (found.empty()) {
    app.screen_file_path.clear();
    return;
  }
  app.screen_file_path = dos_fexpand(found[random_index(found.size())]);
}

}  // namespace talok
