#pragma once

#include <vector>

#include "ZRCoreUI/ZRPreferencePanesSection.h"

// The preferences window's panes, in the three sections and order of the sidebar.
std::vector<ZRPreferencePanesSection> ZRApplicationPreferencePanes();
