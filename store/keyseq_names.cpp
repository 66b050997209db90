// The name mapping: the external name of a host path on a volume of the node.
#include <climits>
#include <cstdlib>

#include "store/keyseq_internal.h"

namespace nsk::keyseq::internal {
namespace {

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The external name of a host path on volume, or "" when the path is not a file of one of its
}  // namespace

// subvolumes.
std::string guardian_name(const std::string& path, const Volume& volume) {
  if (volume.name.empty()) return "";
  std::string dir = canonical(volume.dir) + "/";
  if (path.compare(0, dir.size(), dir) != 0) return "";
  std::string rest = path.substr(dir.size());
  size_t slash = rest.find('/');
  if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return "";
  rest[slash] = '.';
  return volume.name + "." + rest;
}

}  // namespace nsk::keyseq::internal
