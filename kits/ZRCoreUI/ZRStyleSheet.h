#pragma once

#include <string>

// Adds a style sheet of the resources to the default display, once per path
// for the run; without a display it does nothing. Main thread only.
void ZRInstallStyleSheet(const std::string& resourcePath);
