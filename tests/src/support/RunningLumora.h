#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ZRAppDelegate.h"

namespace apptest {

// Runs the application in this process as main() runs it, under a bus name
// of its own. The body runs once the launch has finished; then the
// application quits. `made` sees the delegate right after the factory made
// it. False when the run went wrong (reported as a failure).
bool runLumora(const std::function<void(ZRAppDelegate&)>& body,
               const std::function<void(ZRAppDelegate&)>& made = {});

}  // namespace apptest
