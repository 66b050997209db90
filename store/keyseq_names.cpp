// The name mapping: the external name of a host path on a volume of the node.
#include <sys/stat.h>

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

std::string name_in_same_subvolume(const std::string& path, const std::string& opened_path,
                                   const std::string& opened_name) {
  const size_t slash = path.rfind('/');
  const size_t opened_slash = opened_path.rfind('/');
  const size_t dot = opened_name.rfind('.');
  if (slash == std::string::npos || opened_slash == std::string::npos || dot == std::string::npos)
    return "";
  struct stat now {}, opened {};
  if (stat(path.substr(0, slash).c_str(), &now) != 0 ||
      stat(opened_path.substr(0, opened_slash).c_str(), &opened) != 0 ||
      now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
    return "";
  return opened_name.substr(0, dot + 1) + path.substr(slash + 1);
}

}  // namespace nsk::keyseq::internal
