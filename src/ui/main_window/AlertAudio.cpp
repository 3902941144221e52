#include "ui/main_window/AlertAudio.h"

#include "ZRCore/ZRLog.h"

// The sound theme playback comes with the feedback views; until then the
// request is only logged.
void AlertAudioPlay(const std::string& name) {
    ZRLog("Alert sound requested: " + name);
}
