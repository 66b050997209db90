// The work of three name procedures for the platform's own uses (internal to the platform): file
// classification, the launcher and the Telnet server's answers call these, so that a fault
// injected into FILENAME_RESOLVE_, FILENAME_DECOMPOSE_ or FILENAME_TO_OLDFILENAME_ counts and
// hits the program's calls alone.  Parameters, results and errors are the procedures' own
// (platform/names.h).
#pragma once

#include <optional>

#include "base/types.h"

namespace nsk::names {

INT resolve(const char* partialname, INT length, char* fullname, INT maxlen, INT* fullname_length,
            std::optional<INT> options = {});
INT decompose(const char* filename, INT length, char* piece, INT maxlen, INT* piece_length,
              INT level, std::optional<INT> options = {});
INT to_oldfilename(const char* filename, INT length, char* oldfilename /*[24]*/);

}  // namespace nsk::names
