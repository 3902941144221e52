/*
 * Gives tests a recorder for GLib log output, and helpers that make and inspect small media files
 * through the ffmpeg and ffprobe programs. The media helpers all go through run, which blocks
 * until the child has exited and records a test failure itself when the program does not succeed.
 * A failed program therefore leaves an empty list, a zero or a missing file behind, and the
 * caller's own expectations fail after it. The recorder keeps its state in statics shared by every
 * instance, so only one should live at a time: a second one would clear the lines of the first.
 */
#pragma once

#include "testkit/TestEnvironment.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace posttest {

// Every message logged through GLib while it lives, secrets included: the
// cookie tests look for leaks in it.
class LogCapture {
public:
    LogCapture() {
        static std::once_flag installed;
        // GLib accepts a writer function once per process, so it is installed by the first
        // instance and stays for good. From then on the capturing flag decides whether messages
        // are kept.
        std::call_once(installed, [] { g_log_set_writer_func(&LogCapture::writer, nullptr, nullptr); });
        std::lock_guard lock(mutex());
        lines().clear();
        capturing() = true;
    }
    ~LogCapture() {
        std::lock_guard lock(mutex());
        capturing() = false;
        lines().clear();
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    bool contains(const std::string& text) const {
        // messages() takes the lock and hands back a copy, so the search runs unlocked while other
        // threads log. Locking here as well would deadlock, as the mutex is not recursive.
        for (const auto& line : messages()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> instance;
        return instance;
    }
    static bool& capturing() {
        static bool instance = false;
        return instance;
    }
    // Called on whichever thread logs, hence the lock. The inner block releases it before the
    // default writer does its output.
    static GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
        {
            std::lock_guard lock(mutex());
            if (capturing()) {
                for (gsize i = 0; i < count; ++i) {
                    // A structured log entry is a list of key and value pairs; the text is under
                    // MESSAGE, and the other fields are not kept.
                    if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].value) {
                        lines().emplace_back(static_cast<const char*>(fields[i].value));
                    }
                }
            }
        }
        return g_log_writer_default(level, fields, count, nullptr);
    }
};

// Runs a program to its end; its standard output, or nothing when it failed.
inline std::optional<std::string> run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        // The pointers borrow from the arguments, which outlive the blocking call. The cast only
        // serves GLib's char** parameter.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      &out, &err, &status, &error);
    std::optional<std::string> result;
    // A successful spawn says only that the program started; the wait status tells whether it
    // exited with 0.
    if (spawned && g_spawn_check_wait_status(status, nullptr)) {
        result = out ? out : "";
    } else {
        // GLib's error is set when the program could not be run. After a bad exit it is still
        // null, because the status check gets no error pointer, and the program's standard error
        // is shown instead.
        ADD_FAILURE() << arguments.front() << " failed: " << (error ? error->message : (err ? err : ""));
    }
    g_clear_error(&error);
    g_free(out);
    g_free(err);
    return result;
}

// A one-second fixture made by ffmpeg in the test's folder: a small test
// picture (when videoCodec is set) and a sine tone.
inline std::filesystem::path makeMedia(const std::string& name, const std::string& videoCodec,
                                       const std::string& audioCodec) {
    const auto path = testkit::TemporaryHome::root() / name;
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    if (!videoCodec.empty()) {
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10"});
    }
    arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "sine=duration=1"});
    if (!videoCodec.empty()) {
        // ffmpeg applies options to the next file named, so the codecs must come after both inputs
        // and before the output path.
        arguments.insert(arguments.end(), {"-c:v", videoCodec});
    }
    arguments.insert(arguments.end(), {"-c:a", audioCodec, "-shortest", path.string()});
    run(arguments);
    return path;
}

// "codec_type codec_name" per stream, in order: "video h264", "audio aac".
inline std::vector<std::string> streams(const std::filesystem::path& file) {
    const auto out = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                          "compact=p=0:nk=1:s=_", file.string()});
    std::vector<std::string> result;
    std::string line;
    for (char c : out.value_or("")) {
        if (c == '\n') {
            if (!line.empty()) {
                // "h264_video" → "video h264"
                const auto underscore = line.rfind('_');
                // The last underscore is the separator, as a codec name may hold some itself:
                // "pcm_s16le_audio" gives "audio pcm_s16le".
                result.push_back(line.substr(underscore + 1) + " " + line.substr(0, underscore));
            }
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    return result;
}

inline double duration(const std::filesystem::path& file) {
    const auto out = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "default=nw=1:nk=1", file.string()});
    // Zero on failure lies far outside the range a test expects, so its duration check fails too.
    return out ? std::stod(*out) : 0;
}

}  // namespace posttest
