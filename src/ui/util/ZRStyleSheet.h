#pragma once

#include <string>

// Adds the style sheet at a resource path to the default display's styles,
// once per process; nothing without a display. Main thread only.
void ZRInstallStyleSheet(const std::string& resourcePath);
