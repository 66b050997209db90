// FILE_CREATE_: new disk files.  A key-sequenced file becomes an LMDB data file that carries its
// attributes; an unstructured file is an empty file whose code is kept by the volume layer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/errno_map.h"
#include "node/faults.h"
#include "platform/internal/namework.h"
#include "platform/filesystem.h"
#include "store/keyseq.h"
#include "platform/names.h"
#include "platform/internal/volumes.h"

namespace nsk {
namespace {

// The file types FILE_CREATE_ accepts; any other is BAD_PARAM.
constexpr INT FILETYPE_UNSTRUCTURED = 0;
constexpr INT FILETYPE_KEY_SEQUENCED = 3;

INT create_unstructured(const std::string& path, INT filecode) {
  // O_EXCL makes an existing name fail with EEXIST, mapped by error_from_errno, so no existing
  // file is truncated.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return error_from_errno(errno);
  close(fd);
  INT error = volumes::set_file_code(path, filecode);
  // If the code cannot be recorded, the empty file is removed, so no file is left without one.
  if (error != err::OK) unlink(path.c_str());
  return error;
}

// The name completed with the node, default volume and subvolume, returned in the caller's
// buffer when it fits.
INT resolve(char* filename, INT maxlen, INT* filename_length, std::string* resolved) {
  char full[64];
  INT full_length = 0;
  INT error = names::resolve(filename, *filename_length, full, sizeof full, &full_length, 1);
  if (error != err::OK) return error;
  // The full name is later copied back into the caller's buffer, so it must fit maxlen even when
  // the given name did.
  if (full_length > maxlen) return err::BUFFER_TOO_SMALL;
  resolved->assign(full, static_cast<size_t>(full_length));
  return err::OK;
}

}  // namespace

INT FILE_CREATE_(char* filename, INT maxlen, INT* filename_length, INT filecode,
                 INT primary_extent, INT secondary_extent, INT maxextents, INT filetype,
                 INT /*options*/, INT recordlen, INT blocklen, INT keylen, INT keyoffset) {
  if (INT injected = fault::injected("FILE_CREATE_")) return injected;
  if (filename == nullptr || filename_length == nullptr) return err::MISSING_PARAM;
  // maxlen is the size of the caller's buffer, which the given name must already fit.
  if (*filename_length <= 0 || *filename_length > maxlen) return err::BAD_NAME;
  if (filetype != FILETYPE_UNSTRUCTURED && filetype != FILETYPE_KEY_SEQUENCED)
    return err::BAD_PARAM;
  std::string name;
  INT error = resolve(filename, maxlen, filename_length, &name);
  std::string path;
  if (error == err::OK) error = volumes::host_path(name.data(), static_cast<INT>(name.size()), &path);
  // The subvolume's directory is ensured first, so a file can be the first of its subvolume.
  if (error == err::OK) error = volumes::ensure_subvolume_dir(path);
  if (error != err::OK) return error;
  if (filetype == FILETYPE_UNSTRUCTURED) {
    error = create_unstructured(path, filecode);
  } else {
    // The sizing arguments are used only here, for keyseq::create to keep with the data file; an
    // unstructured file keeps only its code.
    keyseq::Attributes attributes;
    attributes.file_code = filecode;
    attributes.record_length = recordlen;
    attributes.block_length = blocklen;
    attributes.key_offset = keyoffset;
    attributes.key_length = keylen;
    attributes.primary_extent = primary_extent;
    attributes.secondary_extent = secondary_extent;
    attributes.max_extents = maxextents;
    error = keyseq::create(path, attributes);
  }
  if (error == err::OK) {
    // On success the caller's buffer gets the full name, with no terminating null, along with its
    // length; on failure both are left as given.
    name.copy(filename, name.size());
    *filename_length = static_cast<INT>(name.size());
  }
  return error;
}

}  // namespace nsk
