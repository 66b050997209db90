// Classification of file names against the node description.
#include "platform/internal/fileclass.h"

#include <algorithm>
#include <cctype>

#include "platform/internal/namework.h"
#include "platform/names.h"
#include "platform/internal/volumes.h"
#include "base/text.h"

namespace nsk::files {
namespace {

// Bounds the buffers for a resolved name and for each piece of it.
constexpr int NAME_MAX_BYTES = 64;

// A piece of a resolved name, upshifted; empty when the name has no such piece.
std::string piece(const std::string& name, INT level) {
  // As classify uses it, level -1 gives the node, 0 the destination and 1 the qualifier; a failed
  // decompose counts as a missing piece.
  char out[NAME_MAX_BYTES];
  INT length = 0;
  if (names::decompose(name.data(), static_cast<INT>(name.size()), out, sizeof out, &length,
                          level, 0) != 0) {
    return {};
  }
  return upshift(std::string(out, static_cast<size_t>(length)));
}

// A node listed among the remote nodes is PATH_DOWN, and any other unknown node is NO_SUCH_DEVICE.
INT node_error(const std::string& node_name) {
  for (const auto& remote : node::current().remote_nodes) {
    if (upshift(remote.name) == node_name) return err::PATH_DOWN;
  }
  return err::NO_SUCH_DEVICE;
}

bool is_process(const std::string& destination) {
  const node::Node& n = node::current();
  // Empty names are skipped, so an empty destination name never matches them.
  if (!n.self.name.empty() && upshift(n.self.name) == destination) return true;
  return std::any_of(n.processes.begin(), n.processes.end(), [&](const node::Process& p) {
    return !p.name.empty() && upshift(p.name) == destination;
  });
}

INT classify_destination(const node::Destination& destination, const std::string& qualifier,
                         Target* target) {
  target->destination = &destination;
  // A terminal whose name equals the qualifier, possibly empty, wins; a nonempty qualifier that
  // matches none is NO_SUCH_DEVICE.
  for (const auto& terminal : destination.terminals) {
    if (upshift(terminal.name) == qualifier) {
      target->kind = Kind::Terminal;
      target->terminal = &terminal;
      return 0;
    }
  }
  if (!qualifier.empty()) return err::NO_SUCH_DEVICE;
  target->kind = Kind::Destination;
  target->also_process = is_process(upshift(destination.name));
  return 0;
}

INT classify_volume(const std::string& subvolume, Target* target) {
  if (subvolume.empty()) {
    target->kind = Kind::Volume;
    return 0;
  }
  target->kind = Kind::DiskFile;
  return volumes::host_path(target->full_name.data(), static_cast<INT>(target->full_name.size()),
                            &target->path);
}

}  // namespace

INT classify(const char* name, INT length, Target* target) {
  *target = Target{};
  if (name == nullptr || length <= 0) return err::BAD_NAME;
  char resolved[NAME_MAX_BYTES];
  INT resolved_length = 0;
  if (names::resolve(name, length, resolved, sizeof resolved, &resolved_length, 1) != 0) {
    return err::BAD_NAME;
  }
  // The resolved name is upshifted here, so each comparison below upshifts the description's names
  // to match.
  target->full_name = upshift(std::string(resolved, static_cast<size_t>(resolved_length)));
  const std::string node_name = piece(target->full_name, -1);
  const std::string destination = piece(target->full_name, 0);
  if (node_name.empty() || destination.empty()) return err::BAD_NAME;
  const node::Node& n = node::current();
  if (node_name != upshift(n.name)) return node_error(node_name);
  const std::string qualifier = piece(target->full_name, 1);
  // Checked before destinations and volumes, so no entry of the description can take this name.
  if (destination == "$ZNET" && qualifier == "#ZSPI") {
    target->kind = Kind::ControlPoint;
    return 0;
  }
  // Destinations are searched before volumes, and both before processes, so a name in several
  // lists gets the first kind.
  for (const auto& dest : n.destinations) {
    if (upshift(dest.name) == destination) return classify_destination(dest, qualifier, target);
  }
  for (const auto& volume : n.volumes) {
    if (upshift(volume.name) == destination) return classify_volume(qualifier, target);
  }
  // The qualifier is not checked here, so $ZNET with any qualifier but #ZSPI is a process.
  if (is_process(destination) || destination == "$ZNET") {
    target->kind = Kind::Process;
    return 0;
  }
  return err::NO_SUCH_DEVICE;
}

}  // namespace nsk::files
