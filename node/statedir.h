// Where this user's state lives: the demo node's and the live node's volumes, and the "~state/"
// and "~/" paths of a node description.  One rule for all of them.
#pragma once

#include <string>

namespace nsk::node {

// $HOME when it is an absolute path, else the home directory of the user's password entry,
// else "/".
std::string home_dir();

// $XDG_STATE_HOME/netloc when XDG_STATE_HOME is an absolute path, else
// <home_dir()>/.local/state/netloc.  A relative value of either variable is ignored, as the XDG
// base directory rules say, so that the state never depends on the current directory.
std::string state_dir();

}  // namespace nsk::node
