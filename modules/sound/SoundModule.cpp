// The module that links GStreamer (see kits/OnDemand/SoundModule.h).
#include "OnDemand/SoundModule.h"
#include "OnDemand/OnDemandModule.h"

#include <gst/gst.h>

namespace {

// One playback in progress, made by play and freed by end; it holds a reference to the pipeline.
struct Playback {
    GstElement* pipeline = nullptr;
    std::function<void(const std::string&)> ended;
};

void end(Playback* playback, const std::string& error) {
    // GStreamer wants an element in the NULL state before its last reference goes. The callback is
    // moved out and called last, when nothing of the playback is left, so it may start the next
    // one.
    gst_element_set_state(playback->pipeline, GST_STATE_NULL);
    gst_object_unref(playback->pipeline);
    auto ended = std::move(playback->ended);
    delete playback;
    if (ended) {
        ended(error);
    }
}

// Both endings return G_SOURCE_REMOVE, because end has freed the playback that a further message
// would be handed.
gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* playback = static_cast<Playback*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            end(playback, text);
            return G_SOURCE_REMOVE;
        }
        case GST_MESSAGE_EOS:
            end(playback, {});
            return G_SOURCE_REMOVE;
        default:
            return G_SOURCE_CONTINUE;
    }
}

class SoundInterface final : public SoundModule::Interface {
public:
    bool start(std::string& error) override {
        // gst_init_check reports a failure where gst_init would end the process. After a failure
        // the next call tries again.
        if (!started_) {
            GError* failure = nullptr;
            started_ = gst_init_check(nullptr, nullptr, &failure);
            if (!started_) {
                reason_ = failure ? failure->message : "GStreamer did not start";
                g_clear_error(&failure);
            }
        }
        error = reason_;
        return started_;
    }

    bool play(const std::string& file, const std::string& sinkFactory,
              std::function<void(const std::string&)> ended) override {
        GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
        if (!pipeline) {
            return false;
        }
        // Takes over the floating reference of the new element; end gives it back.
        gst_object_ref_sink(pipeline);
        gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
        g_object_set(pipeline, "uri", uri, nullptr);
        g_free(uri);
        if (!sinkFactory.empty()) {
            // If this sink can't be made, playbin keeps its own choice of output.
            if (GstElement* sink = gst_element_factory_make(sinkFactory.c_str(), nullptr)) {
                g_object_set(pipeline, "audio-sink", sink, nullptr);
            }
        }
        auto* playback = new Playback{pipeline, std::move(ended)};
        GstBus* bus = gst_element_get_bus(pipeline);
        const guint watch = gst_bus_add_watch(bus, &onBusMessage, playback);
        gst_object_unref(bus);
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // The watch goes first, since end frees the playback it points to. Clearing ended
            // keeps the failure to one report, the false result.
            g_source_remove(watch);
            playback->ended = nullptr;
            end(playback, {});
            return false;
        }
        return true;
    }

private:
    bool started_ = false;
    std::string reason_;
};

}  // namespace

// Built on the first call and never destroyed, so later calls get the same object with its
// started_ state.
LUMORA_MODULE_ENTRY {
    static auto* instance = new SoundInterface();
    return static_cast<SoundModule::Interface*>(instance);
}
