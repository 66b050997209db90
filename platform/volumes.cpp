// Disk file names on Linux: the host path of a disk file name under the node's volumes
// (docs/names.md).
#include "platform/internal/volumes.h"

#include "platform/names.h"
#include "node/node.h"

namespace nsk::volumes {
namespace {

// Matches the upshifted volume name against dest, which the caller passes already upshifted, so
// case in the node's volume list does not matter; the first match wins.
const node::Volume* find_volume(const std::string& dest) {
  for (const node::Volume& v : node::current().volumes) {
    if (upshift(v.name) == dest) return &v;
  }
  return nullptr;
}

}  // namespace

INT host_path(const char* name, INT length, std::string* path) {
  names::Name n;
  if (name == nullptr || length <= 0 ||
      !names::parse(std::string_view(name, static_cast<std::size_t>(length)), &n)) {
    return err::BAD_NAME;
  }
  names::complete(&n);
  n = names::Name{upshift(n.node), upshift(n.dest), upshift(n.q1),
                  upshift(n.q2)};
  // A name needs a file part, and a subvolume part starting with '#' is refused.
  if (n.q2.empty() || n.q1.starts_with('#')) return err::BAD_NAME;
  if (!names::is_own_node(n.node)) return err::PATH_DOWN;
  const node::Volume* volume = find_volume(n.dest);
  if (volume == nullptr) return err::NO_SUCH_DEVICE;
  // Trailing slashes are trimmed but a lone '/' is kept: dir "/vol//" gives "/vol/Q1/Q2".
  std::string dir = volume->dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  *path = dir + "/" + n.q1 + "/" + n.q2;
  return err::OK;
}

keyseq::Volume volume_of(const std::string& path) {
  const node::Node& n = node::current();
  for (const node::Volume& v : n.volumes) {
    std::string dir = v.dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The '/' after dir keeps "/data" from matching "/database/x"; the result carries the volume's
    // untrimmed dir.
    if (path.compare(0, dir.size() + 1, dir + "/") == 0) return {n.name + "." + v.name, v.dir, v.sync_fails, v.purge_killed_after};
  }
  return {};
}

}  // namespace nsk::volumes
