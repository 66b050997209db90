// The program's version marks: empty procedures whose names the program file carries (nm -C
// shows them) to tell release and build.  Nothing calls them.
#pragma once

#include <string_view>

// The release mark is the constructor; each build defines the member that names it
// (builds/<program>.cpp), the build NETLOC none.
struct T4410K03_NETLOC402_20MAY2008 {
  T4410K03_NETLOC402_20MAY2008();
  static void T4410K03_NETLOC_C();
  static void T4410K03_NETLOC_PRIV();
  static void T4410K03_NETLOC_C_PRIV();
};

// The same marks as text, for the Linux entry's --version: the release mark, and the build
// mark that builds/<program>.cpp defines beside its member (empty in the build NETLOC).  A test
// checks each against the names the program file carries.
inline constexpr std::string_view RELEASE_MARK_TEXT = "T4410K03_NETLOC402_20MAY2008";
extern const std::string_view BUILD_MARK_TEXT;
