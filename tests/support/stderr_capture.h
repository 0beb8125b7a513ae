// Catches what the program writes to its standard error (the board's log)
// while the object lives.
#pragma once

#include <string>

namespace talok {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Everything written so far.
  std::string text() const;

 private:
  int m_saved_fd = -1;
  int m_file_fd = -1;
};

}  // namespace talok
