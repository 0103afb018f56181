#include "trust.h"

// Windows has no root in this sense: whoever runs the tool holds its own
// rights over the tree, and the rule stays off.

bool runningAsRoot() { return false; }

TrustSystem trustSystem(const std::string& toolFolder) {
  TrustSystem system;
  system.toolFolder = toolFolder;
  return system;
}
