// Guardian file security as a Linux file mode: the one mapping for every disk file.
#pragma once

#include "base/types.h"

namespace nsk {

// The security word of SETMODE 1 as a Linux mode.  The owner may always read and write;
// execute is never granted.
unsigned security_mode(INT security);

}  // namespace nsk
