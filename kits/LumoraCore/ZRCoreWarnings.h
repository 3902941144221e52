#pragma once

namespace ZRCorePreferences {

// Forgets that the engine's one-time notices were shown, so that each shows
// again the next time its reason comes up. Any thread.
void resetWarnings();

}  // namespace ZRCorePreferences
