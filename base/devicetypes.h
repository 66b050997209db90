// Device types: the type the platform reports for the node-and-destination piece of a name, and
// the type of each destination a node describes.  The one table of them.
#pragma once

#include "base/types.h"

namespace nsk {

constexpr INT DEVICE_UNCLASSIFIED = -1;
constexpr INT DEVICE_PROCESS = 0;
constexpr INT DEVICE_DISK = 3;
constexpr INT DEVICE_TERMINAL = 6;
constexpr INT DEVICE_ENVOY = 7;
// A Telnet server; a name whose server piece has this type is a Telnet window.
constexpr INT DEVICE_TELNET = 46;
constexpr INT DEVICE_ASYNC = 53;
constexpr INT DEVICE_X25 = 61;

}  // namespace nsk
