/*
 * Points descriptor 2 at an unnamed temporary file and puts the old one back in the destructor, so
 * output that bypasses stdio is caught too.
 */
#include "tests/support/stderr_capture.h"

#include <stdio.h>
#include <unistd.h>

namespace talok {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  if (file == nullptr)
    return;
  m_file_fd = dup(fileno(file));
  std::fclose(file);
  m_saved_fd = dup(STDERR_FILENO);
  dup2(m_file_fd, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  if (m_saved_fd >= 0) {
    dup2(m_saved_fd, STDERR_FILENO);
    close(m_saved_fd);
  }
  if (m_file_fd >= 0)
    close(m_file_fd);
}

std::string StderrCapture::text() const {
  std::string text;
  if (m_file_fd < 0)
    return text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the offset shared with descriptor 2 alone, so reading midway does not move the
    // next write.
    const ssize_t got = pread(m_file_fd, buffer, sizeof buffer, offset);
    if (got <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

}  // namespace talok
