#pragma once

// What every fuzz target shares. Each target is one translation unit that
// includes this header once: it supplies LLVMFuzzerInitialize.
//
// Parsers read preferences and log; the target runs in a home of its own so
// that nothing touches the user's files, and GLib's messages stay quiet
// unless they report a programming error (a critical or an error), which
// ends the run as a crash.

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input in two: before and after its first newline (the second part is
// empty when there is none).
inline std::pair<std::string_view, std::string_view> split(std::string_view input) {
    const auto newline = input.find('\n');
    if (newline == std::string_view::npos) {
        return {input, {}};
    }
    return {input.substr(0, newline), input.substr(newline + 1)};
}

inline GLogWriterOutput quietWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        g_log_writer_standard_streams(level, fields, count, nullptr);
        std::abort();
    }
    return G_LOG_WRITER_HANDLED;
}

inline std::filesystem::path& home() {
    static std::filesystem::path path;
    return path;
}

inline void setUp() {
    char pattern[] = "/tmp/lumora-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::abort();
    }
    home() = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/config"},
        {"XDG_DATA_HOME", "/data"},
        {"XDG_CACHE_HOME", "/cache"},
        {"XDG_STATE_HOME", "/state"},
        {"XDG_RUNTIME_DIR", "/runtime"},
    };
    for (const auto& [variable, folder] : folders) {
        const std::string path = home().string() + folder;
        std::filesystem::create_directories(path);
        ::setenv(variable, path.c_str(), 1);
    }
    std::filesystem::permissions(home() / "runtime", std::filesystem::perms::owner_all);
    g_log_set_writer_func(quietWriter, nullptr, nullptr);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(home(), ignored);
    });
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUp();
    return 0;
}
