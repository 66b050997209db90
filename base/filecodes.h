// File codes that the platform itself gives meaning to.
#pragma once

#include "base/types.h"

namespace nsk {

// An EDIT file: text of numbered lines.
constexpr INT EDIT_FILE_CODE = 101;

}  // namespace nsk
