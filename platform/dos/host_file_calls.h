// The Linux file calls beneath the DOS file services: opening a file that
// others wrote without ever blocking on it, reads and writes that an ending
// signal can cut short, and the DOS code of a failed call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos/dos_files.h"

namespace talok {

// The folder part of a host path: empty for a bare name, "/" at the root.
std::string folder_of(const std::string& path);
// The last component of a host path.
std::string name_of(const std::string& path);
bool is_folder(const std::string& path);

// The DOS code of a failed open or create of the host file.
int open_error(int host_errno, const std::string& path, bool creating);

struct OutsideFile {
  int fd = -1;
  int error = dos_error::none;
  FileProblem problem = FileProblem::none;
};

// Opens a file that others wrote, for reading. Only a regular file is taken:
// a FIFO, a device or a socket is refused before it is opened (opening a
// device has effects of its own) and again after, should it have been swapped
// in meanwhile. The open never blocks: a file whose holder keeps a lease on
// it is tried again every few milliseconds, each pause a waiting point, until
// the holder lets go or the kernel breaks the lease.
OutsideFile open_outside_file(const std::string& path);

// read(2) that goes on after a signal only once the waiting point has seen
// it (an ending signal halts there): what was read, 0 at the end, -1 on an
// error other than EINTR.
ssize_t read_interruptible(int fd, void* buffer, std::size_t size);
// Writes all of the bytes the same way; false on an error.
bool write_interruptible(int fd, const void* bytes, std::size_t size);
// fsync(2) the same way; false on an error (EINVAL, a file that cannot be
// synced, is no error).
bool fsync_interruptible(int fd);

// Sixteen hexadecimal digits from the kernel's random source, for names
// nobody can guess.
std::string random_name_part();

}  // namespace talok
