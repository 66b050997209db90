/*
 * Computes the user's home and state directories, taking an environment variable only when it
 * holds an absolute path, with the password entry and "/" as fallbacks.
 */
#include "node/statedir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace nsk::node {

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::string state_dir() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/netloc";
  }
  return home_dir() + "/.local/state/netloc";
}

}  // namespace nsk::node
