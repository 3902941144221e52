#pragma once

#include <gdkmm/texture.h>
#include <sigc++/signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ZRCore/URL.h"

// An image that could not be loaded, decoded or saved; the text is for people.
class ZRUGEImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a page's image may cost to look at: a page can name any URL as an
// image, so reads are bounded in bytes and time, and decoding in pixels.
struct ZRUGEImageLimits {
    std::size_t maximumBytes = 32 * 1024 * 1024;
    std::chrono::milliseconds timeout{30'000};
    std::uint64_t maximumPixels = 25'000'000;

    // Read by every load, on any thread.
    static ZRUGEImageLimits current();
};

// Tests narrow the limits for their own run; the destructor puts them back.
class ZRUGEImageLimitsOverride {
public:
    explicit ZRUGEImageLimitsOverride(ZRUGEImageLimits limits);
    ~ZRUGEImageLimitsOverride();
    ZRUGEImageLimitsOverride(const ZRUGEImageLimitsOverride&) = delete;
    ZRUGEImageLimitsOverride& operator=(const ZRUGEImageLimitsOverride&) = delete;

private:
    ZRUGEImageLimits previous_;
};

namespace ZRUGEImageFiles {

// The image in the bytes, or absent when they are none (or too many pixels).
// Any thread.
Glib::RefPtr<Gdk::Texture> decodedImage(std::string_view bytes, std::uint64_t maximumPixels);

// The extension a loaded image is saved with: the URL's own, or for a data
// URL the type it names; letters and digits only, else "jpg".
std::string savedExtension(const URL& url);
// The name the image is saved under, without its extension: the URL's last
// path component without its extension; empty for data URLs (the page then
// names the file).
std::string savedBaseName(const URL& url);

}  // namespace ZRUGEImageFiles

// Saves of single images in flight, for the "Downloading..." indicator; it
// shows while any is running, not only until the first one ends. Main thread.
class ZRUGEImageSaveProgress {
public:
    static ZRUGEImageSaveProgress& shared();

    std::size_t savesInFlight() const { return count_; }
    void begin();
    void end();
    // Hears every change of the count; the connection is the caller's to cut.
    sigc::signal<void(std::size_t)>& signalChanged() { return changed_; }

private:
    ZRUGEImageSaveProgress() = default;
    std::size_t count_ = 0;
    sigc::signal<void(std::size_t)> changed_;
};
