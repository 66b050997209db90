// A file's type, size and identity, asked without its times (internal to the platform).
//
// Asking the kernel for a file's modification or change time (stat, fstat) marks the inode, and
// the next write then stamps a fine-grained time and dirties the inode for it; on ext4 each such
// write made the following fdatasync wait about 40 µs longer.  Key-sequenced files are written
// with two synced writes per commit and asked about before every store, so nothing on their
// path asks for the times.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace nsk {

struct FileStatus {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  // Creation time in nanoseconds; 0 where the file system keeps none.  With dev and ino it names
  // one file for good: an inode number freed by a removal can come back with another file.
  std::int64_t birth_ns = 0;
};

// Status of an open descriptor; false with errno set on failure.
bool file_status(int fd, FileStatus* status);
// Status of the file a path names (symbolic links followed); false with errno set on failure.
bool file_status(const char* path, FileStatus* status);
// Status of the path itself: a symbolic link is not followed.
bool link_status(const char* path, FileStatus* status);

}  // namespace nsk
