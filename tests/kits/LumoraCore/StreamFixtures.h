/*
 * Runs ffmpeg and ffprobe as child processes to make HLS, DASH and plain MP4 samples and to
 * measure media files. Each Media method makes its files only when the one it looks for is
 * missing, then returns the path. Apart from the live segments, the samples come from the one clip
 * that source() makes, so lengths and picture sizes are known in advance. serveFolder publishes a
 * finished folder on a TestServer, and probe and near let a test compare a file with what went in.
 */
#pragma once

// Media for the stream tests, made with ffmpeg in the test's own temporary
// folder when a test first asks for it (a few seconds each), and served by
// the loopback server.

#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace streamfixtures {

namespace fs = std::filesystem;

// The status is -1 when the program never started, 0 when it succeeded and 1 for any other end. In
// the first case errors holds GLib's message and not the program's.
struct ProgramResult {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs a program with an argument vector (no shell) and waits for it.
inline ProgramResult runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // GLib wants writable char pointers, so the arguments are copied. The pointers lead into this
    // copy, which must not change or go away before the spawn returns.
    std::vector<std::string> words = arguments;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    // The argument vector has no length of its own; the null pointer marks its end.
    argv.push_back(nullptr);
    ProgramResult result;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // GLib reads both pipes until the program ends, so long output cannot block it. Standard input
    // is /dev/null, which keeps the program from waiting for a key press.
    if (!g_spawn_sync(nullptr, argv.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
                      nullptr, &out, &err, &status, &error)) {
        // After a failed spawn no output was handed over, so the error is all there is to free.
        result.errors = error ? error->message : "spawn failed";
        g_clear_error(&error);
        return result;
    }
    result.output = out ? out : "";
    result.errors = err ? err : "";
    g_free(out);
    g_free(err);
    // The wait status is not an exit code. GLib accepts just a normal exit with 0, so an exit with
    // 3 and a death by signal both become 1.
    result.status = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
    return result;
}

// The common options go in front, before the inputs; -y lets a sample that was left half made be
// written again. ASSERT_EQ needs a function returning void and leaves this one alone, so after a
// failure the caller still carries on.
inline void ffmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    const auto result = runProgram(arguments);
    ASSERT_EQ(result.status, 0) << result.errors;
}

// The defaults stand for an unreadable file, so a test can tell one by a duration of 0 and no
// streams. Width and height stay 0 without a video stream.
struct MediaInfo {
    double duration = 0;
    int width = 0;
    int height = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    std::string formatName;
};

// What ffprobe reads in a file; a duration of 0 when it cannot read it.
inline MediaInfo probe(const fs::path& file) {
    const auto result = runProgram({"ffprobe", "-v", "error", "-show_entries",
                                    "format=duration,format_name:stream=codec_type,width,height", "-of",
                                    "json", file.string()});
    MediaInfo info;
    if (result.status != 0) {
        return info;
    }
    // The last argument turns exceptions off: bad text gives a discarded value, which is not an
    // object and so ends in the defaults.
    const auto document = nlohmann::json::parse(result.output, nullptr, false);
    if (!document.is_object()) {
        return info;
    }
    if (auto format = document.find("format"); format != document.end()) {
        // ffprobe writes the duration as a JSON string such as "4.000000", hence stod; without one
        // the text "0" is used.
        info.duration = std::stod(format->value("duration", std::string("0")));
        info.formatName = format->value("format_name", std::string());
    }
    // When a file has several video streams, the last one sets the width and height.
    for (const auto& stream : document.value("streams", nlohmann::json::array())) {
        if (stream.value("codec_type", "") == "video") {
            info.hasVideo = true;
            info.width = stream.value("width", 0);
            info.height = stream.value("height", 0);
        } else if (stream.value("codec_type", "") == "audio") {
            info.hasAudio = true;
        }
    }
    return info;
}

// The extension is compared with its dot and by case. A name outside the table, such as the
// key.bin of the AES sample, gets the general binary type.
inline std::string contentTypeFor(const fs::path& file) {
    const std::string extension = file.extension().string();
    static const std::map<std::string, std::string> types = {{".m3u8", "application/vnd.apple.mpegurl"},
                                                             {".ts", "video/mp2t"},
                                                             {".m4s", "video/iso.segment"},
                                                             {".mp4", "video/mp4"},
                                                             {".mpd", "application/dash+xml"},
                                                             {".vtt", "text/vtt"}};
    auto found = types.find(extension);
    return found != types.end() ? found->second : "application/octet-stream";
}

// Every file under the folder, served at prefix + its relative path.
inline void serveFolder(testkit::TestServer& server, const fs::path& folder, const std::string& prefix) {
    // The folder is walked once, so files added later are not served; make the sample before
    // calling this.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // generic_string gives forward slashes, as a URL needs. With the prefix "/vod", the
            // file v0/seg0.ts is served at /vod/v0/seg0.ts.
            const std::string relative = fs::relative(entry.path(), folder).generic_string();
            server.serveFile(prefix + "/" + relative, entry.path(), contentTypeFor(entry.path()));
        }
    }
}

// Gives two inputs, a moving test picture at 25 frames a second as input 0 and a 440 Hz tone as
// input 1. The options that follow in the callers depend on that frame rate.
inline std::vector<std::string> sourceInputs(double seconds) {
    const std::string duration = std::to_string(seconds);
    return {"-f", "lavfi", "-i", "testsrc=duration=" + duration + ":size=320x240:rate=25",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=" + duration};
}

// The fixtures of one test, made on first use.
class Media {
public:
    // With segments of one second this makes about four per stream.
    static constexpr double kSeconds = 4.0;

    // Media holds no data of its own. The disk is its memory, so two objects in one test share the
    // same samples.
    fs::path root() const { return testkit::TemporaryHome::root() / "media"; }

    // 4 s of 320x240 video with sound, as one MP4 file.
    fs::path source() {
        const fs::path file = root() / "source.mp4";
        if (!fs::exists(file)) {
            fs::create_directories(root());
            // A key frame interval of 25 at 25 frames a second puts a key frame at each full
            // second. The samples that copy this video rely on it, because HLS segments are cut at
            // key frames: an interval of 50 would turn four segments of 1 s into two of 2 s.
            auto arguments = sourceInputs(kSeconds);
            arguments.insert(arguments.end(),
                             {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p",
                              "-c:a", "aac", "-b:a", "64k", "-shortest", file.string()});
            ffmpeg(arguments);
        }
        return file;
    }

    // vod/master.m3u8 with three variants (320x240, 160x120, 96x72) of 1 s TS segments.
    fs::path vod() {
        const fs::path folder = root() / "vod";
        if (!fs::exists(folder / "master.m3u8")) {
            fs::create_directories(folder);
            // The picture is split in three, and two copies are scaled down. The sound is mapped
            // three times because each variant takes its own audio stream, paired in
            // -var_stream_map. ffmpeg replaces %v with the variant's number, giving v0, v1 and v2
            // from largest to smallest. The falling bit rates give the variants different
            // bandwidths in the master playlist.
            ffmpeg({"-i",
                    source().string(),
                    "-filter_complex",
                    "[0:v]split=3[a][b][c];[b]scale=160:120[b2];[c]scale=96:72[c2]",
                    "-map",
                    "[a]",
                    "-map",
                    "[b2]",
                    "-map",
                    "[c2]",
                    "-map",
                    "0:a",
                    "-map",
                    "0:a",
                    "-map",
                    "0:a",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-g",
                    "25",
                    "-b:v:0",
                    "400k",
                    "-b:v:1",
                    "150k",
                    "-b:v:2",
                    "60k",
                    "-c:a",
                    "copy",
                    "-f",
                    "hls",
                    "-hls_time",
                    "1",
                    "-hls_playlist_type",
                    "vod",
                    "-hls_segment_filename",
                    (folder / "v%v/seg%d.ts").string(),
                    "-master_pl_name",
                    "master.m3u8",
                    "-var_stream_map",
                    "v:0,a:0 v:1,a:1 v:2,a:2",
                    (folder / "v%v/index.m3u8").string()});
        }
        return folder;
    }

    // aes/index.m3u8: AES-128 segments with the key at aes/key.bin.
    fs::path aes() {
        const fs::path folder = root() / "aes";
        if (!fs::exists(folder / "index.m3u8")) {
            fs::create_directories(folder);
            std::string key;
            for (int i = 0; i < 16; ++i) {
                // AES-128 needs exactly 16 bytes. They run from 0x30 in steps of 7 up to 0x99, so
                // the key is the same on each run and holds bytes above 127 as well.
                key.push_back(static_cast<char>(0x30 + i * 7));
            }
            testkit::writeFile(folder / "key.bin", key);
            // The first line is the address written into the playlist, the second the path ffmpeg
            // reads the key from. The bare name resolves next to index.m3u8, wherever the folder
            // is served. This file lies outside the folder, so serveFolder does not publish it.
            testkit::writeFile(root() / "keyinfo", "key.bin\n" + (folder / "key.bin").string() + "\n");
            ffmpeg({"-i", source().string(), "-c", "copy", "-f", "hls", "-hls_time", "1",
                    "-hls_playlist_type", "vod", "-hls_key_info_file", (root() / "keyinfo").string(),
                    "-hls_segment_filename", (folder / "seg%d.ts").string(),
                    (folder / "index.m3u8").string()});
        }
        return folder;
    }

    // alt/master.m3u8: a video variant whose sound is a separate rendition, and that rendition.
    fs::path alternateAudio() {
        const fs::path folder = root() / "alt";
        if (!fs::exists(folder / "master.m3u8")) {
            fs::create_directories(folder);
            // Both streams belong to the audio group "aud", which ties the video variant to its
            // sound. As the streams are named, %v becomes the name and not a number, so the
            // folders are audio and video.
            ffmpeg({"-i",
                    source().string(),
                    "-map",
                    "0:v",
                    "-map",
                    "0:a",
                    "-c",
                    "copy",
                    "-f",
                    "hls",
                    "-hls_time",
                    "1",
                    "-hls_playlist_type",
                    "vod",
                    "-hls_segment_filename",
                    (folder / "%v/seg%d.ts").string(),
                    "-master_pl_name",
                    "master.m3u8",
                    "-var_stream_map",
                    "a:0,agroup:aud,name:audio v:0,agroup:aud,name:video",
                    (folder / "%v/index.m3u8").string()});
        }
        return folder;
    }

    // fmp4/index.m3u8: fragmented MP4 segments after an EXT-X-MAP section.
    fs::path fragmented() {
        const fs::path folder = root() / "fmp4";
        if (!fs::exists(folder / "index.m3u8")) {
            fs::create_directories(folder);
            // The init file is given as a bare name because ffmpeg places it beside the playlist,
            // while the segment names need the full path.
            ffmpeg({"-i", source().string(), "-c", "copy", "-f", "hls", "-hls_time", "1",
                    "-hls_playlist_type", "vod", "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename",
                    "init.mp4", "-hls_segment_filename", (folder / "seg%d.m4s").string(),
                    (folder / "index.m3u8").string()});
        }
        return folder;
    }

    // live/seg0.ts ... seg5.ts: 6 s in 1 s segments, for a playlist a test reveals bit by bit.
    fs::path liveSegments() {
        const fs::path folder = root() / "live";
        if (!fs::exists(folder / "index.m3u8")) {
            fs::create_directories(folder);
            // Encoded separately because source() is too short for six segments. It needs the same
            // key frame interval of 25 for the cuts to fall on full seconds.
            auto arguments = sourceInputs(6);
            arguments.insert(arguments.end(), {"-c:v",
                                               "libx264",
                                               "-preset",
                                               "ultrafast",
                                               "-g",
                                               "25",
                                               "-pix_fmt",
                                               "yuv420p",
                                               "-c:a",
                                               "aac",
                                               "-b:a",
                                               "64k",
                                               "-shortest",
                                               "-f",
                                               "hls",
                                               "-hls_time",
                                               "1",
                                               "-hls_playlist_type",
                                               "vod",
                                               "-hls_segment_filename",
                                               (folder / "seg%d.ts").string(),
                                               (folder / "index.m3u8").string()});
            ffmpeg(arguments);
        }
        return folder;
    }

    // dash/manifest.mpd (ffmpeg's, SegmentTemplate with a timeline) over two
    // video representations (320x240, 160x120) and one audio representation.
    fs::path dash() {
        const fs::path folder = root() / "dash";
        if (!fs::exists(folder / "manifest.mpd")) {
            fs::create_directories(folder);
            // The video is mapped twice and encoded at two bit rates, and -s:v:1 shrinks just the
            // second one. Both get key frames at the same frames, so their segments line up and a
            // player can switch between them. The first adaptation set takes the two video
            // streams, the second the sound.
            ffmpeg({"-i",
                    source().string(),
                    "-map",
                    "0:v",
                    "-map",
                    "0:v",
                    "-map",
                    "0:a",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-g",
                    "25",
                    "-b:v:0",
                    "300k",
                    "-b:v:1",
                    "100k",
                    "-s:v:1",
                    "160x120",
                    "-c:a",
                    "copy",
                    "-f",
                    "dash",
                    "-seg_duration",
                    "1",
                    "-use_template",
                    "1",
                    "-use_timeline",
                    "1",
                    "-adaptation_sets",
                    "id=0,streams=v id=1,streams=a",
                    (folder / "manifest.mpd").string()});
        }
        return folder;
    }

    // tracks/video.mp4 (no sound) and tracks/audio.m4a (sound only): whole files for SegmentBase.
    fs::path tracks() {
        const fs::path folder = root() / "tracks";
        // The sound is made last, so its file being there means the video step has already run.
        if (!fs::exists(folder / "audio.mp4")) {
            fs::create_directories(folder);
            // The streams are copied and not encoded again; -an leaves out the sound, and -vn
            // below leaves out the picture.
            ffmpeg({"-i", source().string(), "-an", "-c", "copy", (folder / "video.mp4").string()});
            ffmpeg({"-i", source().string(), "-vn", "-c", "copy", (folder / "audio.mp4").string()});
        }
        return folder;
    }
};

// The limit itself still counts: 4.5 is near 4.0 and 4.6 is not. Half a second allows for rounding
// at the ends of a stream but still shows a missing segment of one second. A NaN is near nothing.
inline bool near(double value, double expected, double tolerance = 0.5) {
    return std::fabs(value - expected) <= tolerance;
}

}  // namespace streamfixtures
