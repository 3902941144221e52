/*
 * Turns a request for an alert sound into at most one running playback per name. AlertAudioPlay
 * asks for the do-not-disturb state first, then maps the name to a theme event, looks for its file
 * and hands that to the sound module. The set in playing() ties requests together: a name enters
 * it when its playback starts and leaves in the module's completion callback. The globals have no
 * lock, so calls and callbacks belong on one thread.
 */
#include "ui/main_window/AlertAudio.h"

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/datetime.h>
#include <glibmm/miscutils.h>

#include <set>
#include <vector>

#include "OnDemand/OnDemandModule.h"
#include "OnDemand/SoundModule.h"
#include "ZRCore/ZRLog.h"

namespace AlertAudio {

namespace {

constexpr const char* kNotificationsSchema = "org.gnome.desktop.notifications";
constexpr const char* kSoundTheme = "freedesktop";

std::function<std::optional<DoNotDisturbState>()> g_stateSource;
std::optional<int> g_minuteForTesting;
std::optional<std::string> g_sinkForTesting;
std::size_t g_started = 0;

// The sounds playing now, by name: a request for one of them joins it.
std::set<std::string>& playing() {
    // Never destroyed, so a callback that arrives while the process exits still finds the set.
    static auto* names = new std::set<std::string>();
    return *names;
}

// GStreamer, through its module, started once; null when sounds cannot play.
SoundModule::Interface* sound() {
    // The static keeps the first outcome, null included: after a failed start, later requests
    // return quietly without trying again or logging again.
    static SoundModule::Interface* started = [] {
        auto* module = OnDemandModule::interface<SoundModule::Interface>(SoundModule::kName);
        std::string error;
        if (module && !module->start(error)) {
            ZRLog("Alert sounds are off: " + error);
            return static_cast<SoundModule::Interface*>(nullptr);
        }
        return module;
    }();
    return started;
}

void play(const std::string& name, const std::filesystem::path& file) {
    auto* module = sound();
    if (!module) {
        return;
    }
    // The callback holds its own copy of the name, because it runs after the caller's string may
    // be gone.
    const bool started =
        module->play(file.string(), g_sinkForTesting.value_or(""), [name](const std::string& error) {
            playing().erase(name);
            if (!error.empty()) {
                ZRDebugLog("An alert sound could not be played: " + error);
            }
        });
    // Only an accepted playback is recorded. A name recorded for a refused one would have no
    // playback to end it and could block that sound for good.
    if (started) {
        playing().insert(name);
        ++g_started;
    }
}

int currentMinuteOfDay() {
    if (g_minuteForTesting) {
        return *g_minuteForTesting;
    }
    const auto now = Glib::DateTime::create_now_local();
    // Local time as 0 to 1439: 22:30 gives 22 * 60 + 30 = 1350.
    return now.get_hour() * 60 + now.get_minute();
}

}  // namespace

std::optional<std::string> soundThemeEvent(const std::string& name) {
    if (name == "Finished") {
        return "complete";
    }
    if (name == "Finished_fail") {
        return "dialog-error";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> soundFile(const std::string& event) {
    // The user's folder is searched before the system ones, and the folder counts before the
    // extension: a .wav in the user's folder wins over a system .oga.
    std::vector<std::string> folders{Glib::get_user_data_dir()};
    for (const auto& folder : Glib::get_system_data_dirs()) {
        folders.push_back(folder);
    }
    for (const auto& folder : folders) {
        for (const char* extension : {".oga", ".ogg", ".wav"}) {
            const auto path =
                std::filesystem::path(folder) / "sounds" / kSoundTheme / "stereo" / (event + extension);
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error)) {
                return path;
            }
        }
    }
    return std::nullopt;
}

bool isDoNotDisturb(const DoNotDisturbState& state, int minuteOfDay) {
    if (state.doNotDisturb) {
        return true;
    }
    if (!state.start || !state.end) {
        return false;
    }
    const double minute = minuteOfDay;
    // Both ends belong to the quiet time, so equal values make one quiet minute. With start 1320
    // and end 420 the second test applies: 1380 passes as at least 1320, 300 passes as at most
    // 420, and 720 fails both.
    if (*state.start <= *state.end) {
        return *state.start <= minute && minute <= *state.end;
    }
    // From the evening into the next morning.
    return minute >= *state.start || minute <= *state.end;
}

std::optional<DoNotDisturbState> desktopDoNotDisturbState() {
    auto source = Gio::SettingsSchemaSource::get_default();
    // Gio::Settings aborts the process when its schema is not installed, so the lookup has to come
    // first.
    if (!source || !source->lookup(kNotificationsSchema, true)) {
        return std::nullopt;
    }
    auto settings = Gio::Settings::create(kNotificationsSchema);
    DoNotDisturbState state;
    state.doNotDisturb = !settings->get_boolean("show-banners");
    return state;
}

void setDoNotDisturbSourceForTesting(std::function<std::optional<DoNotDisturbState>()> source) {
    g_stateSource = std::move(source);
}

void setMinuteOfDayForTesting(std::optional<int> minute) {
    g_minuteForTesting = minute;
}

void setAudioSinkForTesting(std::optional<std::string> sinkFactory) {
    g_sinkForTesting = std::move(sinkFactory);
}

std::size_t startedPlaybackCount() {
    return g_started;
}

std::size_t activePlaybackCount() {
    return playing().size();
}

}  // namespace AlertAudio

namespace {

std::function<void(const std::string&)> g_requestObserver;

}  // namespace

void AlertAudio::setRequestObserverForTesting(std::function<void(const std::string& name)> observer) {
    g_requestObserver = std::move(observer);
}

void AlertAudioPlay(const std::string& name) {
    using namespace AlertAudio;
    if (g_requestObserver) {
        g_requestObserver(name);
    }
    // No state at all counts as permission to play.
    const auto state = g_stateSource ? g_stateSource() : desktopDoNotDisturbState();
    if (state && isDoNotDisturb(*state, currentMinuteOfDay())) {
        return;
    }
    const auto event = soundThemeEvent(name);
    if (!event || playing().contains(name)) {
        return;  // a download finishing while its sound plays is heard in it
    }
    if (const auto file = soundFile(*event)) {
        play(name, *file);
    }
}
