// statx asked for type, size, identity and creation time only (filestatus.h says why).
#include "store/filestatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace nsk {
namespace {

// No access, modification or change time is asked for, so statx does not read those.
constexpr unsigned WANTED = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BTIME;

bool status_at(int dirfd, const char* path, int flags, FileStatus* status) {
  struct statx sx {};
  if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, WANTED, &sx) != 0) return false;
  status->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  status->ino = sx.stx_ino;
  status->mode = sx.stx_mode;
  status->size = static_cast<off_t>(sx.stx_size);
  // Zero when the file system reports no creation time; tv_sec 2 and tv_nsec 5 give 2000000005.
  status->birth_ns = (sx.stx_mask & STATX_BTIME) != 0
                         ? sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec
                         : 0;
  return true;
}

}  // namespace

bool file_status(int fd, FileStatus* status) {
  // An empty path with AT_EMPTY_PATH makes statx describe fd itself.
  return status_at(fd, "", AT_EMPTY_PATH, status);
}

bool file_status(const char* path, FileStatus* status) {
  return status_at(AT_FDCWD, path, 0, status);
}

bool link_status(const char* path, FileStatus* status) {
  // Without following, a symbolic link gives its own type and size.
  return status_at(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, status);
}

}  // namespace nsk
