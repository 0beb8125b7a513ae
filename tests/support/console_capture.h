// What the local console showed, for tests of the messages written on it
// before the port is open: the text of a row, and a clock that notes what the
// console held when the program paused.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/clock.h"

namespace talok::testing {

// The characters of an absolute row (1 to 25), trailing blanks removed.
std::string console_row(int row);
// Every row that holds text, top to bottom.
std::vector<std::string> console_rows();

// A fixed clock that notes, at each delay, the bells rung so far and the
// console's rows.
class PauseRecordingClock : public FixedClock {
 public:
  struct Pause {
    int milliseconds = 0;
    int bells_before = 0;
    std::vector<std::string> rows;
  };
  void delay(int milliseconds) override;
  const std::vector<Pause>& pauses() const { return m_pauses; }

 private:
  std::vector<Pause> m_pauses;
};

}  // namespace talok::testing
