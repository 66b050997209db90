// The program netloc carries the release mark alone (driver/versionmarks.cpp): no build mark.
#include "driver/versionmarks.h"

const std::string_view BUILD_MARK_TEXT = "";
