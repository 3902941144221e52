/*
 * Makes the inputs of the image tests and runs their background work. Pictures are drawn in memory
 * and encoded as PNG, to be served or put into data URLs, and items are built from plain address
 * strings. Background work runs while the main loop keeps turning.
 */
#include "src/ui/guided_extraction/ImageTestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/Dispatch.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"

namespace uge_image_tests {

std::string base64(const std::string& bytes) {
    // GLib allocates this text, so it is copied and then freed with g_free.
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string encoded(text);
    g_free(text);
    return encoded;
}

std::string pngDataURL(const std::string& png) {
    return "data:image/png;base64," + base64(png);
}

std::string pngImage(int width, int height, unsigned colour) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    // The fill wants 0xRRGGBBAA, so 0x3366cc becomes 0x3366ccff, fully opaque.
    gdk_pixbuf_fill(pixbuf, (colour << 8) | 0xff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // The size is passed because PNG data contains zero bytes.
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

std::shared_ptr<ImageItem> imageItem(const std::string& url, const std::string& page) {
    return std::make_shared<ImageItem>(apptest::url(url),
                                       ZRUGEResourceProcessor::BrowserContext{apptest::url(page), "The Page"},
                                       std::nullopt);
}

bool runOffMainThread(const std::function<void()>& work) {
    // Shared with the queued block, which may still set it after a timeout has ended this
    // function.
    auto done = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue::global().async([work, done] {
        work();
        *done = true;
    });
    return testkit::runMainLoopUntil([&] { return done->load(); }, std::chrono::seconds(30));
}

std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path downloadFolder() {
    auto folder = ZRCorePreferences::downloadFolderURL().fileSystemPath();
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace uge_image_tests
