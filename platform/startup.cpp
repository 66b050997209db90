// INITIALIZER: hands the start-up message, then the PARAM message if there is one, to the
// program's routines.
#include "platform/startup.h"

#include <optional>

#include "platform/internal/startmessages.h"

namespace nsk {
namespace {

// The two messages INITIALIZER hands out; an empty param means there is no PARAM message.
struct Messages {
  std::string startup;
  std::string param;
};

// A function-local static, so set_messages and messages() share one stored pair.
std::optional<Messages>& stored() {
  static std::optional<Messages> messages;
  return messages;
}

// Builds both messages from the current node only when none are stored yet; later calls reuse
// them.
const Messages& messages() {
  if (!stored()) {
    Messages m;
    std::string error;
    startmsg::build_startup({}, &m.startup, &error);
    m.param = startmsg::build_param(node::current().self);
    stored() = std::move(m);
  }
  return *stored();
}

}  // namespace

// Overrides the stored pair, so later INITIALIZER calls deliver these instead of the built
// messages.
void startmsg::set_messages(std::string startup, std::string param) {
  stored() = Messages{std::move(startup), std::move(param)};
}

INT INITIALIZER(void* rucb, INT* passthru, StartupRoutine startup, ParamRoutine params) {
  const Messages& m = messages();
  INT match = 0;
  if (startup != nullptr) {
    startup(rucb, passthru, m.startup.data(), static_cast<INT>(m.startup.size()), &match);
  }
  // An empty param skips params; the same match word is passed to both routines.
  if (params != nullptr && !m.param.empty()) {
    params(rucb, passthru, m.param.data(), static_cast<INT>(m.param.size()), &match);
  }
  return err::OK;
}

}  // namespace nsk
