/*
 * Checks the files that tie the program to the desktop: the desktop entry, the metainfo, the
 * bundled resources and the icon. The first two are read from the source tree and, where the tools
 * are installed, handed to external validators through validate(). The bundle and icon tests read
 * from the resources registered in the test process instead, so they cover what was really
 * compiled in.
 */
#include <gtest/gtest.h>

#include <gdkmm/pixbuf.h>
#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/TestEnvironment.h"

namespace {

// Two levels up from the fixtures folder: /a/tests/fixtures gives /a/resources.
const std::filesystem::path kResources =
    std::filesystem::path(LUMORA_FIXTURES_DIR).parent_path().parent_path() / "resources";
constexpr const char* kResourcePrefix = "/com/quenbright/Lumora/";

// Tells three outcomes apart. A tool that is not installed leaves ran false and output empty, one
// that could not be started leaves ran false with the error text, and one that ran sets passed
// from its exit status.
struct Validation {
    bool ran = false;
    bool passed = false;
    std::string output;
};

// Runs a validator when it is installed; its output explains a failure.
Validation validate(const std::vector<std::string>& command) {
    Validation result;
    // Only whether the program exists matters here; the spawn below searches the path again.
    gchar* program = g_find_program_in_path(command.front().c_str());
    if (!program) {
        return result;
    }
    g_free(program);
    std::vector<char*> argv;
    for (const auto& argument : command) {
        // GLib's signature wants non-const strings. They point into command, which outlives the
        // call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    GError* error = nullptr;
    result.ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                              &err, &status, &error);
    if (!result.ran) {
        result.output = error->message;
        g_error_free(error);
        return result;
    }
    // False for a non-zero exit status and for an end by a signal.
    result.passed = g_spawn_check_wait_status(status, nullptr);
    result.output = std::string(out ? out : "") + (err ? err : "");
    g_free(out);
    g_free(err);
    return result;
}

TEST(ShellResourcesTest, DesktopFileAndMetainfoPassTheirValidators) {
    // The --no-net option keeps the result independent of a network connection.
    const std::vector<std::vector<std::string>> commands = {
        {"desktop-file-validate", (kResources / "com.quenbright.Lumora.desktop").string()},
        {"appstreamcli", "validate", "--no-net",
         (kResources / "com.quenbright.Lumora.metainfo.xml").string()},
    };
    int ran = 0;
    for (const auto& command : commands) {
        const auto result = validate(command);
        if (!result.ran && result.output.empty()) {
            continue;  // not installed here
        }
        // A tool that was found but failed to start counts too, and then fails the expectation
        // with its error text. The test is skipped only when no tool was found.
        ++ran;
        EXPECT_TRUE(result.passed) << command.front() << ":\n" << result.output;
    }
    if (ran == 0) {
        GTEST_SKIP() << "neither desktop-file-validate nor appstreamcli is installed";
    }
}

TEST(ShellResourcesTest, DesktopFileHandsURIsOfBothSchemesToLumora) {
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, (kResources / "com.quenbright.Lumora.desktop").c_str(),
                                          G_KEY_FILE_NONE, nullptr));
    // A missing key becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    auto value = [&](const char* key) {
        gchar* text = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
        std::string result = text ? text : "";
        g_free(text);
        return result;
    };
    EXPECT_EQ(value("Exec"), "lumora %U");
    const std::string mimeTypes = value("MimeType");
    // The semicolon is part of the search. Without it, an entry holding only
    // x-scheme-handler/lumora-support would match here as well.
    EXPECT_NE(mimeTypes.find("x-scheme-handler/lumora;"), std::string::npos);
    EXPECT_NE(mimeTypes.find("x-scheme-handler/lumora-support;"), std::string::npos);
    // Link lists open with Lumora from the file manager.
    EXPECT_NE(mimeTypes.find("text/csv;"), std::string::npos);
    EXPECT_NE(mimeTypes.find("application/xml;"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(kResources / "icons" / (value("Icon") + ".svg")));
    g_key_file_unref(file);
}

TEST(ShellResourcesTest, TheBundleHoldsTheShellsFiles) {
    for (const char* path : {"ui/ZRMainWindow.ui", "css/lumora.css", "icons/com.quenbright.Lumora.svg"}) {
        const std::string full = std::string(kResourcePrefix) + path;
        // Only the lookup counts, so size and flags are not requested.
        EXPECT_TRUE(
            g_resources_get_info(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr))
            << full;
    }
}

// The icon, drawn at 256 pixels, is kept as tests/artifacts for people to look at.
TEST(ShellResourcesTest, TheIconRendersAsAWhiteArrowOnAColouredTile) {
    // The aspect ratio is kept, so getting 256 in both directions also shows that the drawing is
    // square.
    auto pixbuf = Gdk::Pixbuf::create_from_resource(
        std::string(kResourcePrefix) + "icons/com.quenbright.Lumora.svg", 256, 256, true);
    ASSERT_TRUE(pixbuf);
    ASSERT_EQ(pixbuf->get_width(), 256);
    ASSERT_EQ(pixbuf->get_height(), 256);
    // The pixel reader below takes a fourth byte per pixel, so an alpha channel is a precondition
    // for it.
    ASSERT_TRUE(pixbuf->get_has_alpha());
    const auto artifacts = std::filesystem::path(LUMORA_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(artifacts);
    // Saved before the colour checks, so the picture is there to look at when one of them fails.
    pixbuf->save((artifacts / "com.quenbright.Lumora-256.png").string(), "png");

    struct Pixel {
        int r, g, b, a;
    };
    auto at = [&](int x, int y) {
        // Rows may be padded, so the offset uses the row stride and not the width. With a stride
        // of 1024 and 4 channels, (3, 240) starts at 240 * 1024 + 3 * 4 = 245772.
        const guint8* p = pixbuf->get_pixels() + y * pixbuf->get_rowstride() + x * pixbuf->get_n_channels();
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // Rounded corners are see-through.
    for (auto [x, y] : {std::pair{3, 3}, {252, 3}, {3, 240}}) {
        EXPECT_EQ(at(x, y).a, 0) << x << "," << y;
    }
    // The arrow's shaft, its head and the tray are white.
    for (auto [x, y] : {std::pair{128, 76}, {128, 130}, {90, 202}, {166, 202}}) {
        const Pixel p = at(x, y);
        // The smallest channel above 225 means all three are, which only a near-white colour
        // meets.
        EXPECT_GT(std::min({p.r, p.g, p.b}), 225) << x << "," << y;
        EXPECT_EQ(p.a, 255) << x << "," << y;
    }
    // Around them the tile is opaque and blue to violet.
    for (auto [x, y] : {std::pair{40, 128}, {128, 184}, {200, 60}, {216, 216}}) {
        const Pixel p = at(x, y);
        EXPECT_EQ(p.a, 255) << x << "," << y;
        EXPECT_GT(p.b, p.r + 20) << x << "," << y;
        EXPECT_GT(p.b, 180) << x << "," << y;
        // Rules out pale tints: (210, 230, 250) passes the two blue checks above, but its smaller
        // value of red and green is 210 and fails here.
        EXPECT_LT(std::min({p.r, p.g}), 200) << x << "," << y;
    }
}

}  // namespace
