#pragma once

#include <string>

// Plays one of the application's alert sounds ("Finished", "Finished_fail"),
// unless the desktop's do-not-disturb mode is on. Main thread only.
void AlertAudioPlay(const std::string& name);
