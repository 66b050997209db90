// The crash-safe purge: a file emptied in place, in an order that a kill at any point cannot
// turn into a file that is neither the old one nor the new one.
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>

#include "store/keyseq_internal.h"

namespace nsk::keyseq::internal {

// True when page 0 of the file starts with the interrupted-purge tag.
bool purge_tagged(int fd) {
  char tag[sizeof PURGE_TAG - 1];
  return pread(fd, tag, sizeof tag, 0) == static_cast<ssize_t>(sizeof tag) &&
         std::memcmp(tag, PURGE_TAG, sizeof tag) == 0;
}

// Reads page 0 of the file: true when it carries the interrupted-purge tag (*attributes then
// from it).
bool purge_marker(int fd, Attributes* attributes) {
  if (!purge_tagged(fd)) return false;
  std::vector<char> page(lmdb_page());
  if (pread(fd, page.data(), page.size(), 0) <= 0) return false;
  const size_t tag = sizeof PURGE_TAG - 1;
  std::string text(page.data() + tag, strnlen(page.data() + tag, page.size() - tag));
  return parse_attributes(text, attributes);
}

INT write_all(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return err::OK;
}

INT sync(int fd) { return fdatasync(fd) == 0 ? err::OK : from_errno(errno); }

// Empties the file in place, under the exclusive lock, so that a kill at any point leaves
// either the old file or a recognisable unfinished purge (page 0 tagged), never a file that is
// neither: tag page 0, cut the file to the new size, write the new data pages, then the two
// meta pages (page 0 last, replacing the tag).  killed_after names a step after which the
// process is killed, for the tests of a purge cut short (a node's fault setting).
INT reinitialise(int fd, const Attributes& attributes, const std::string& killed_after) {
  auto step = [&](const char* done) {
    if (killed_after == done) raise(SIGKILL);
  };
  std::vector<char> image;
  INT error = build_image(attributes, &image);
  size_t page = lmdb_page();
  if (error != err::OK) return error;
  std::vector<char> marker(page, 0);
  std::string text = PURGE_TAG + format_attributes(attributes);
  std::memcpy(marker.data(), text.data(), text.size());
  if ((error = write_all(fd, marker.data(), page, 0)) != err::OK) return error;
  if ((error = sync(fd)) != err::OK) return error;
  step("tagged");
  if (ftruncate(fd, static_cast<off_t>(image.size())) != 0) return from_errno(errno);
  step("cut");
  if ((error = write_all(fd, image.data() + 2 * page, image.size() - 2 * page,
                         static_cast<off_t>(2 * page))) != err::OK)
    return error;
  if ((error = sync(fd)) != err::OK) return error;
  step("data");
  if ((error = write_all(fd, image.data() + page, page, static_cast<off_t>(page))) != err::OK)
    return error;
  if ((error = sync(fd)) != err::OK) return error;
  step("meta");
  if ((error = write_all(fd, image.data(), page, 0)) != err::OK) return error;
  return sync(fd);
}

}  // namespace nsk::keyseq::internal
