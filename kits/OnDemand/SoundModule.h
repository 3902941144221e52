#pragma once

#include <functional>
#include <string>

// What Lumora asks of GStreamer, in the module "lumora-sound": playing a
// sound file once. Main thread only.
namespace SoundModule {

constexpr const char* kName = "lumora-sound";

class Interface {
public:
    virtual ~Interface() = default;

    // Starts GStreamer once; false, with the reason, when it cannot run.
    virtual bool start(std::string& error) = 0;

    // Plays the file into the desktop's audio output, or into an element of
    // the factory named (tests: "fakesink"). ended runs on the main loop once
    // it played to its end or failed (with the error's text). False when the
    // playback could not even start; ended does not run then.
    virtual bool play(const std::string& file, const std::string& sinkFactory,
                      std::function<void(const std::string& error)> ended) = 0;
};

}  // namespace SoundModule
