// The open table (internal to the platform): file numbers of the process's opens, the last open
// error, and the scaling of waits by the node's time scale.
#pragma once

#include <cstdint>
#include <memory>

#include "store/openfile.h"

namespace nsk {

// Adds an open; returns its file number (the lowest free one).
INT register_open(std::unique_ptr<OpenFile> file);
// The open of a file number, or nullptr.
OpenFile* find_open(INT filenum);
// Removes an open (its object is destroyed); false when filenum is not open.
bool unregister_open(INT filenum);
// The first open file number after filenum (-1: the first of all), or -1 after the last.
INT next_open(INT filenum);

// The last error of FILE_OPEN_, OPENEDIT_ or FILE_CREATE_, given by FILE_GETINFO_ for file -1.
void record_open_error(INT error);
INT last_open_error();

// Microseconds of a wait of hundredths of a second, scaled by the node's time scale.
std::int64_t scaled_wait_us(std::int64_t hundredths);

}  // namespace nsk
