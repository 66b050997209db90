// The attribute format of a key-sequenced file: one line of text in the "attributes" database
// (and a copy in an extended attribute), and how an open reads it.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "store/filestatus.h"
#include "store/keyseq_internal.h"

namespace nsk::keyseq::internal {

std::string format_attributes(const Attributes& a) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s type 3 code %d record %d block %d keyoffset %d keylength %d primary %d "
                "secondary %d maxextents %d",
                FORMAT_TAG, a.file_code, a.record_length, a.block_length, a.key_offset,
                a.key_length, a.primary_extent, a.secondary_extent, a.max_extents);
  return text;
}

bool valid(const Attributes& a) {
  if (a.record_length < 1 || a.record_length > 4000) return false;
  if (a.key_length < 1 || a.key_length > 255) return false;
  if (a.key_offset < 0 || a.key_offset + a.key_length > a.record_length) return false;
  if (a.block_length < 1 || a.primary_extent < 1 || a.secondary_extent < 0 || a.max_extents < 1)
    return false;
  return a.file_code >= 0 && a.file_code <= 65535;
}

size_t max_bytes(const Attributes& a) {
  size_t pages = static_cast<size_t>(a.primary_extent) +
                 static_cast<size_t>(a.secondary_extent) * static_cast<size_t>(a.max_extents - 1);
  size_t bytes = pages * EXTENT_PAGE;
  return bytes - bytes % lmdb_page();  // LMDB maps whole pages; never exceed the maximum
}

bool parse_attributes(const std::string& text, Attributes* a) {
  char expected[192];
  std::snprintf(expected, sizeof expected, "%s type 3 code %%d record %%d block %%d keyoffset "
                "%%d keylength %%d primary %%d secondary %%d maxextents %%d%%n", FORMAT_TAG);
  Attributes r;
  int used = -1;
  if (std::sscanf(text.c_str(), expected, &r.file_code, &r.record_length, &r.block_length,
                  &r.key_offset, &r.key_length, &r.primary_extent, &r.secondary_extent,
                  &r.max_extents, &used) != 8 ||
      used != static_cast<int>(text.size()) || !valid(r) || max_bytes(r) < MIN_FILE_BYTES)
    return false;
  *a = r;
  return true;
}

// A copy of the attributes record is kept in an extended attribute of the file, set when the
// file is made: reading it is one system call, where reading the record opens LMDB, which was a
// third of a short store's work.  The record stays the authority; a file without the copy (made
// on a file system without user attributes, or copied without them) is read the long way.
constexpr char ATTRIBUTES_XATTR[] = "user.netloc.keyseq";

void copy_attributes(int fd, const Attributes& attributes) {
  const std::string text = format_attributes(attributes);
  fsetxattr(fd, ATTRIBUTES_XATTR, text.data(), text.size(), 0);  // without it: the long way
}

// True when page 0 starts as LMDB's meta page does (after the page header, the magic number and
// the version), and the file carries the copy of our attributes.
bool copied_attributes(int fd, Attributes* attributes) {
  std::uint32_t meta[6];
  if (pread(fd, meta, sizeof meta, 0) != static_cast<ssize_t>(sizeof meta) ||
      meta[4] != LMDB_MAGIC || meta[5] != LMDB_DATA_VERSION)
    return false;
  char text[256];
  const ssize_t n = fgetxattr(fd, ATTRIBUTES_XATTR, text, sizeof text);
  return n > 0 && parse_attributes(std::string(text, static_cast<size_t>(n)), attributes);
}

// The attributes of an open file; the caller holds at least the shared lock.  An empty file,
// a file LMDB does not accept or one without our attributes record is not ours: 59.
INT read_attributes(int fd, Attributes* attributes) {
  if (purge_marker(fd, attributes)) return err::OK;
  FileStatus st;
  if (!file_status(fd, &st)) return from_errno(errno);
  if (!S_ISREG(st.mode) || static_cast<size_t>(st.size) < 2 * lmdb_page())
    return err::DATA_ERROR;
  if (copied_attributes(fd, attributes)) return err::OK;
  if (!file_sound(fd, 0)) return err::DATA_ERROR;
  Env env;
  INT error = env.open(fd, false, 0);
  if (error == err::OK) error = env.begin(false);
  MDB_dbi dbi = 0;
  if (error == err::OK) error = env.dbi(ATTRIBUTES_DB, false, &dbi);
  if (error != err::OK) return error;
  MDB_val key = val(FORMAT_KEY, sizeof FORMAT_KEY - 1);
  MDB_val data;
  if (mdb_get(env.txn(), dbi, &key, &data) != MDB_SUCCESS) return err::DATA_ERROR;
  std::string text(static_cast<const char*>(data.mv_data), data.mv_size);
  return parse_attributes(text, attributes) ? err::OK : err::DATA_ERROR;
}


}  // namespace nsk::keyseq::internal
