#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Plays one of the application's alert sounds ("Finished", "Finished_fail"),
// unless the desktop's do-not-disturb mode is on. Downloads that finish
// while a sound plays are heard in it: a burst of finishes plays each sound
// once, not one playback per download. A sound that is missing or cannot be
// played is skipped silently. GStreamer comes with the module "lumora-sound",
// opened for the first sound. Main thread only.
void AlertAudioPlay(const std::string& name);

namespace AlertAudio {

// The sound-theme event of a sound: "Finished" is "complete", "Finished_fail"
// is "dialog-error"; other names have none.
std::optional<std::string> soundThemeEvent(const std::string& name);

// The event's file in the installed sound themes (the freedesktop theme
// under the XDG data folders), if any.
std::optional<std::filesystem::path> soundFile(const std::string& event);

// What the desktop says about being disturbed.
struct DoNotDisturbState {
    bool doNotDisturb = false;
    // A daily quiet time in minutes after midnight; either one absent means none.
    std::optional<double> start;
    std::optional<double> end;
};

// On for the flag, or while the minute of the day lies in the quiet time;
// a quiet time whose start is after its end runs past midnight.
bool isDoNotDisturb(const DoNotDisturbState& state, int minuteOfDay);

// GNOME's "show-banners" of "org.gnome.desktop.notifications" false means do
// not disturb; nothing when that schema is not installed.
std::optional<DoNotDisturbState> desktopDoNotDisturbState();

// For tests: where the state comes from, the minute of the day, and the
// audio sink each playback uses ("fakesink" plays into nothing).
void setDoNotDisturbSourceForTesting(std::function<std::optional<DoNotDisturbState>()> source);
void setMinuteOfDayForTesting(std::optional<int> minute);
void setAudioSinkForTesting(std::optional<std::string> sinkFactory);
// Hears the name of every sound asked for, played or not.
void setRequestObserverForTesting(std::function<void(const std::string& name)> observer);

// Playbacks started, and those still playing (one for each sound at most).
std::size_t startedPlaybackCount();
std::size_t activePlaybackCount();

}  // namespace AlertAudio
