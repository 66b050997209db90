// Disk file names on Linux (internal to the platform): $VOL.SUBVOL.FILE is
// <volume dir>/SUBVOL/FILE, the parts upshifted.
#pragma once

#include <string>

#include "base/types.h"
#include "store/hostfiles.h"
#include "store/keyseq.h"

namespace nsk::volumes {

// Host path of a disk file name (external form, with or without the own node).  Errors: 13 not
// a disk file name, 14 no such volume, 201 a volume on another node.
INT host_path(const char* name, INT length, std::string* path);

// The volume whose directory holds path, as a key-sequenced file needs it; a volume with no name
// when none does.
keyseq::Volume volume_of(const std::string& path);

}  // namespace nsk::volumes
