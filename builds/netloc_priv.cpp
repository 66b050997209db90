// Build mark of the program netloc_priv, nested in the release mark.
#include "driver/versionmarks.h"

[[gnu::used, gnu::noinline]] void T4410K03_NETLOC402_20MAY2008::T4410K03_NETLOC_PRIV() {}

const std::string_view BUILD_MARK_TEXT = "T4410K03_NETLOC_PRIV";
