// Operation codes of the file system that both its procedures and the files behind them know.
#pragma once

#include "base/types.h"

namespace nsk {

// Positioning modes of KEYPOSITIONX.
constexpr INT POSITION_APPROXIMATE = 0;
constexpr INT POSITION_GENERIC = 1;
constexpr INT POSITION_EXACT = 2;

// CONTROL: purge data (key-sequenced: every record is deleted).
constexpr INT CONTROL_PURGE_DATA = 20;

}  // namespace nsk
