#include "testkit/TestEnvironment.h"

#include <dlfcn.h>
#include <glib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testkit {

namespace {

std::filesystem::path g_root;
bool g_gtkInitialised = false;

}  // namespace

void TemporaryHome::begin() {
    end();
    char pattern[] = "/tmp/lumora-test-XXXXXX";
    char* made = g_mkdtemp(pattern);
    if (!made) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    g_root = made;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
    };
    for (const auto& [variable, folder] : folders) {
        auto path = g_root / folder;
        std::filesystem::create_directories(path);
        g_setenv(variable, path.c_str(), TRUE);
    }
    // GLib reads these folders once per process and keeps them (GIO's lists
    // of applications and their defaults among others); its own test
    // harness tells it of new ones through this call.
    using SetUserDirs = void (*)(const char*, ...);
    static const auto setUserDirs = reinterpret_cast<SetUserDirs>(dlsym(RTLD_DEFAULT, "g_set_user_dirs"));
    if (setUserDirs) {
        const auto at = [](const char* folder) { return (g_root / folder).string(); };
        setUserDirs("HOME", at("home").c_str(), "XDG_CONFIG_HOME", at("home/.config").c_str(),
                    "XDG_DATA_HOME", at("home/.local/share").c_str(), "XDG_CACHE_HOME",
                    at("home/.cache").c_str(), "XDG_STATE_HOME", at("home/.local/state").c_str(), nullptr);
    }
    g_reload_user_special_dirs_cache();
}

void TemporaryHome::end() {
    if (!g_root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
        g_root.clear();
    }
}

std::filesystem::path TemporaryHome::root() {
    return g_root;
}

namespace {

std::vector<std::function<void()>>& testStartHooks() {
    static auto* hooks = new std::vector<std::function<void()>>();
    return *hooks;
}

}  // namespace

void addTestStartHook(std::function<void()> hook) {
    testStartHooks().push_back(std::move(hook));
}

void runTestStartHooks() {
    for (const auto& hook : testStartHooks()) {
        hook();
    }
}

void markGtkInitialised() {
    g_gtkInitialised = true;
}
bool isGtkInitialised() {
    return g_gtkInitialised;
}

void runMainLoopUntilIdle() {
    // A few empty passes in a row, so work queued by work also runs.
    int quiet = 0;
    while (quiet < 3) {
        if (g_main_context_iteration(nullptr, FALSE)) {
            quiet = 0;
        } else {
            ++quiet;
        }
    }
}

bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(1000);
        }
    }
    return true;
}

void runMainLoopFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(1000);
        }
    }
}

std::filesystem::path fixturePath(const std::string& name) {
    return std::filesystem::path(LUMORA_FIXTURES_DIR) / name;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::uint8_t> onePixelPNG() {
    gsize length = 0;
    guchar* bytes = g_base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
        &length);
    std::vector<std::uint8_t> data(bytes, bytes + length);
    g_free(bytes);
    return data;
}

}  // namespace testkit
