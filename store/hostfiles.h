// Disk files on the host: the directory of a subvolume, and a file's code kept with the file
// (docs/names.md says how) so that it survives renames and every process sees it.
#pragma once

#include <string>

#include "base/types.h"

namespace nsk::volumes {

// Host directory of the subvolume of path, created (with the volume directory) when missing,
// mode 0700.  Errors: those of mkdir through error_from_errno.
INT ensure_subvolume_dir(const std::string& path);

// The file code kept with a file (extended attribute user.nsk.filecode, decimal text): 101 EDIT,
// 20044 the address database, 0 unstructured (also when none is kept).
int file_code(const std::string& path);
INT set_file_code(const std::string& path, int code);

}  // namespace nsk::volumes
