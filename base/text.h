// Text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace nsk {

// The text with its ASCII letters upshifted; every other byte as it is, whatever the locale.
std::string upshift(std::string_view text);

}  // namespace nsk
