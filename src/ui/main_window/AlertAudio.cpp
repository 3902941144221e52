#include "ui/main_window/AlertAudio.h"

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/datetime.h>
#include <glibmm/miscutils.h>
#include <gst/gst.h>

#include <algorithm>
#include <list>
#include <vector>

#include "ZRCore/ZRLog.h"

namespace AlertAudio {

namespace {

constexpr const char* kNotificationsSchema = "org.gnome.desktop.notifications";
constexpr const char* kSoundTheme = "freedesktop";

std::function<std::optional<DoNotDisturbState>()> g_stateSource;
std::optional<int> g_minuteForTesting;
std::optional<std::string> g_sinkForTesting;
std::size_t g_started = 0;

struct Playback {
    GstElement* pipeline = nullptr;
    guint watch = 0;
};
std::list<Playback>& playbacks() {
    static auto* list = new std::list<Playback>();
    return *list;
}

bool initialiseGStreamer() {
    static const bool initialised = [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            ZRLog("Alert sounds are off: " + std::string(error ? error->message : "GStreamer did not start"));
            g_clear_error(&error);
            return false;
        }
        return true;
    }();
    return initialised;
}

void finish(GstElement* pipeline) {
    auto& list = playbacks();
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Playback& p) { return p.pipeline == pipeline; });
    if (it == list.end()) {
        return;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    list.erase(it);
}

gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* pipeline = static_cast<GstElement*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            ZRDebugLog("An alert sound could not be played: " + std::string(error ? error->message : ""));
            g_clear_error(&error);
            finish(pipeline);
            return G_SOURCE_REMOVE;
        }
        case GST_MESSAGE_EOS:
            finish(pipeline);
            return G_SOURCE_REMOVE;
        default:
            return G_SOURCE_CONTINUE;
    }
}

void play(const std::filesystem::path& file) {
    if (!initialiseGStreamer()) {
        return;
    }
    GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
    if (!pipeline) {
        ZRDebugLog("No playbin for the alert sound");
        return;
    }
    gst_object_ref_sink(pipeline);
    gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
    g_object_set(pipeline, "uri", uri, nullptr);
    g_free(uri);
    if (g_sinkForTesting) {
        if (GstElement* sink = gst_element_factory_make(g_sinkForTesting->c_str(), nullptr)) {
            g_object_set(pipeline, "audio-sink", sink, nullptr);
        }
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    const guint watch = gst_bus_add_watch(bus, &onBusMessage, pipeline);
    gst_object_unref(bus);
    playbacks().push_back({pipeline, watch});
    ++g_started;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        g_source_remove(watch);
        finish(pipeline);
    }
}

int currentMinuteOfDay() {
    if (g_minuteForTesting) {
        return *g_minuteForTesting;
    }
    const auto now = Glib::DateTime::create_now_local();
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
    if (*state.start <= *state.end) {
        return *state.start <= minute && minute <= *state.end;
    }
    // From the evening into the next morning.
    return minute >= *state.start || minute <= *state.end;
}

std::optional<DoNotDisturbState> desktopDoNotDisturbState() {
    auto source = Gio::SettingsSchemaSource::get_default();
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
    return playbacks().size();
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
    const auto state = g_stateSource ? g_stateSource() : desktopDoNotDisturbState();
    if (state && isDoNotDisturb(*state, currentMinuteOfDay())) {
        return;
    }
    const auto event = soundThemeEvent(name);
    if (!event) {
        return;
    }
    if (const auto file = soundFile(*event)) {
        play(*file);
    }
}
