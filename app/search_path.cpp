#include "app/search_path.h"

#include <random>
#include <vector>

#include "app/app_call.h"
#include "app/app_state.h"
#include "door/startup.h"
#include "platform/dos/dos_files.h"

namespace talok {

namespace {
constexpr int first_screen_digit = 1;
constexpr int last_screen_digit = 9;

std::mt19937& random_generator() {
  return CallPart<ScreenChoice>::get().generator;
}
}  // namespace

void find_program_files() {
  std::vector<std::string> names{std::string(config_file_name)};
  for (int digit = first_screen_digit; digit <= last_screen_digit; ++digit)
    names.push_back(std::string(screen_file_stem) + static_cast<char>('0' + digit));
  const std::vector<SearchFinding> found = dos_fsearch_names(names, dos_getenv("PATH"));
  const SearchFinding& config = found.front();
  app().config_path = config.file.empty() ? config.entry : config.file;
  // Found nowhere: the error names the file in the current folder, where a
  // sysop would put it, not the folder alone.
  if (app().config_path.empty())
    app().config_path = std::string(config_file_name);
  app().screen_files.clear();
  for (std::size_t i = 1; i < found.size(); ++i) {
    if (!found[i].file.empty())
      app().screen_files.push_back(found[i].file);
  }
}

void locate_config() {
  find_program_files();
  door_startup(dos_fexpand(app().config_path.view()));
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
  if (app().screen_files.empty()) {
    app().screen_file_path.clear();
    return;
  }
  app().screen_file_path = dos_fexpand(app().screen_files[random_index(app().screen_files.size())]);
}

}  // namespace talok
