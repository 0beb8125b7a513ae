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

std::vector<std::string> screen_file_names() {
  std::vector<std::string> names;
  for (int digit = first_screen_digit; digit <= last_screen_digit; ++digit)
    names.push_back(std::string(screen_file_stem) + static_cast<char>('0' + digit));
  return names;
}

void keep_screen_files(const std::vector<SearchFinding>& found, std::size_t first) {
  app().screen_files.clear();
  for (std::size_t i = first; i < found.size(); ++i) {
    if (!found[i].file.empty())
      app().screen_files.push_back(found[i].file);
  }
}

void find_screen_files() {
  CallPart<ScreenChoice>::get().search_pending = false;
  keep_screen_files(dos_fsearch_names(screen_file_names(), dos_getenv("PATH")), 0);
}
}  // namespace

void find_program_files() {
  CallPart<ScreenChoice>::get().search_pending = false;
  std::vector<std::string> names{std::string(config_file_name)};
  for (std::string& name : screen_file_names()) names.push_back(std::move(name));
  const std::vector<SearchFinding> found = dos_fsearch_names(names, dos_getenv("PATH"));
  const SearchFinding& config = found.front();
  app().config_path = config.file.empty() ? config.entry : config.file;
  // Found nowhere: the error names the file in the current folder, where a
  // sysop would put it, not the folder alone.
  if (app().config_path.empty())
    app().config_path = std::string(config_file_name);
  keep_screen_files(found, 1);
}

void locate_config() {
  // A board keeps TALOK.CFG in the door's folder under its own name: that
  // is the first hit of every search, found with one look. The folders
  // along PATH (the system's among them, thousands of names) are then read
  // for the screen files only when one is chosen, after the door has
  // started and the caller sees it; otherwise one search reads each folder
  // once for all the names.
  if (dos_regular_file_here(config_file_name)) {
    app().config_path = std::string(config_file_name);
    CallPart<ScreenChoice>::get().search_pending = true;
  } else {
    find_program_files();
  }
  door_startup(dos_fexpand(app().config_path.view()));
}

void seed_random(const TimeOfDay& time) {
  // 12:30:15.50 gives 45015 * 100 + 50 = 4501550; the day's last hundredth gives 8639999, well
  // within 32 bits.
  const auto hundredths_of_day = static_cast<uint32_t>(
      ((time.hour * 60 + time.minute) * 60 + time.second) * 100 + time.hundredths);
  random_generator().seed(hundredths_of_day);
}

std::size_t random_index(std::size_t count) {
  // Both bounds are included. A count of 0 would wrap count - 1 to the largest size_t, so
  // choose_screen_file returns early on an empty list.
  std::uniform_int_distribution<std::size_t> draw(0, count - 1);
  return draw(random_generator());
}

void choose_screen_file() {
  if (CallPart<ScreenChoice>::get().search_pending)
    find_screen_files();
  seed_random(time_of_day());
  if (app().screen_files.empty()) {
    app().screen_file_path.clear();
    return;
  }
  app().screen_file_path = dos_fexpand(app().screen_files[random_index(app().screen_files.size())]);
}

}  // namespace talok
