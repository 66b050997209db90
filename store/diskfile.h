// Unstructured disk files (neither key-sequenced nor EDIT files).
#pragma once

#include <memory>
#include <string>

#include "store/openfile.h"

namespace nsk {

// Opens the file at path; access 0 read-write, 1 read-only, 2 write-only.  Error 11 when missing.
INT open_unstructured(const std::string& path, const std::string& name, INT access,
                      std::unique_ptr<OpenFile>* file);

}  // namespace nsk
