/*
 * Loads, decodes and saves the images a page names. Bytes come from an inline data URL or over
 * HTTP and are then either decoded into a texture that the item caches, or written unchanged to
 * the download folder. Loading blocks its thread, so download() moves that work to the global
 * queue and returns to the main queue for the progress count and the completion. The cache and the
 * limits each have their own lock because several threads use them, while the progress count has
 * none and stays on the main thread. Load failures travel as ZRUGEImageError, whereas undecodable
 * bytes give an empty texture.
 */
#include "ui/guided_extraction/ZRUGEImageItem.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <glibmm/bytes.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDestinationManager.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRegex.h"
#include "ZRCore/ZRString.h"
#include "ui/guided_extraction/HTTPURLResponse.h"
#include "ui/guided_extraction/ZRUGEInlineData.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

using ImageItem = ZRUGEResourceProcessor::ImageItem;

// ---- Limits ----

namespace {

// Allocated once and never destroyed, so a worker still loading while the program exits finds a
// valid mutex.
std::mutex& limitsLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// Callers hold limitsLock() for as long as they use the reference.
ZRUGEImageLimits& storedLimits() {
    static auto* limits = new ZRUGEImageLimits();
    return *limits;
}

}  // namespace

ZRUGEImageLimits ZRUGEImageLimits::current() {
    std::lock_guard lock(limitsLock());
    // Returns a copy made under the lock, so a load keeps one consistent set of limits even if an
    // override begins or ends meanwhile.
    return storedLimits();
}

ZRUGEImageLimitsOverride::ZRUGEImageLimitsOverride(ZRUGEImageLimits limits) {
    std::lock_guard lock(limitsLock());
    // Each override remembers what it replaced, so nested ones must end in reverse order to
    // restore the right values.
    previous_ = std::exchange(storedLimits(), limits);
}

ZRUGEImageLimitsOverride::~ZRUGEImageLimitsOverride() {
    std::lock_guard lock(limitsLock());
    storedLimits() = previous_;
}

// ---- Files ----

namespace {

bool isDataURL(const URL& url) {
    return ZRString::lowercasedASCII(url.scheme()) == "data";
}

std::string formattedSize(std::size_t bytes) {
    // GLib allocates the text, so it is copied and then released with g_free. It counts in powers
    // of 1000: the default 32 * 1024 * 1024 bytes read as about 33.6 MB, not 32.
    gchar* text = g_format_size(bytes);
    std::string formatted(text);
    g_free(text);
    return formatted;
}

// Bounded in size and time: a page may point its image at a stream that never ends.
std::string readOverHTTP(const URL& url, const ZRUGEImageLimits& limits) {
    struct Body {
        std::string bytes;
        bool tooLarge = false;
    };
    // Shared by both callbacks and this function, because the request that holds the callbacks is
    // moved into the client.
    auto body = std::make_shared<Body>();
    auto request = ZRHTTPClient::Request::get(url.absoluteString());
    request.timeout = limits.timeout;
    request.totalTimeout = limits.timeout;
    const std::size_t maximum = limits.maximumBytes;
    request.onResponse = [body, maximum](const ZRHTTPClient::Response& response) {
        const auto announced = HTTPURLResponse::fromClientResponse(response).expectedContentLength;
        // The sign is tested before the cast: -1 would turn into a huge unsigned number and refuse
        // a response that merely has no known length. Such responses are left to the body sink.
        if (announced > 0 && static_cast<std::uint64_t>(announced) > maximum) {
            body->tooLarge = true;
            return false;
        }
        return true;
    };
    request.bodySink = [body, maximum](std::string_view bytes) {
        // Checked before appending, so the buffer never grows past the maximum; a body of exactly
        // that size is accepted. This also covers lengths that were not announced or were
        // announced too small.
        if (body->bytes.size() + bytes.size() > maximum) {
            body->tooLarge = true;
            return false;
        }
        body->bytes.append(bytes);
        return true;
    };
    const auto result = ZRHTTPClient::shared().performSynchronously(std::move(request));
    // Comes before the client's own error, so that a transfer stopped by the callbacks is reported
    // as too large rather than as a generic failure.
    if (body->tooLarge) {
        throw ZRUGEImageError(
            LocalizedFormat("The image is larger than %@ and was not loaded.", {formattedSize(maximum)}));
    }
    if (result.error) {
        if (result.error->kind == ZRHTTPClient::Error::Kind::timeout) {
            throw ZRUGEImageError(Localized("The image took too long to load."));
        }
        throw ZRUGEImageError(result.error->text);
    }
    // Any status outside 200 to 299 is refused, so the body of a 404 page is neither decoded nor
    // saved as an image.
    if (result.response.statusCode < 200 || result.response.statusCode >= 300) {
        throw ZRUGEImageError(LocalizedFormat("The server answered with status %@ instead of the image.",
                                              {std::to_string(result.response.statusCode)}));
    }
    return std::move(body->bytes);
}

std::string loadBytes(const URL& url) {
    // Inline data is decoded from the URL itself and needs no request, so it is handled before the
    // scheme check that admits only http and https.
    if (isDataURL(url)) {
        auto bytes = ZRUGEInlineData::decodedPayload(url.absoluteString());
        if (!bytes) {
            throw ZRUGEImageError(Localized("The inline image is not valid Base64 data."));
        }
        return std::move(*bytes);
    }
    const std::string scheme = ZRString::lowercasedASCII(url.scheme());
    if (scheme != "http" && scheme != "https") {
        // A page never gets the browser to read local files through an image.
        throw ZRUGEImageError(Localized("Only images on the web can be loaded."));
    }
    return readOverHTTP(url, ZRUGEImageLimits::current());
}

void refuseLargeImages(GdkPixbufLoader* loader, int width, int height, gpointer maximumPixels) {
    // Negative sizes are raised to 0, since casting them would give enormous values. Multiplying
    // in 64 bits cannot overflow for two ints. With a maximum of 25,000,000, 5000 by 5000 just
    // passes and 6000 by 5000 is refused.
    const auto pixels =
        static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
    if (pixels > *static_cast<const std::uint64_t*>(maximumPixels)) {
        // A size of nothing makes the decoders stop before they allocate.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

}  // namespace

Glib::RefPtr<Gdk::Texture> ZRUGEImageFiles::decodedImage(std::string_view bytes,
                                                         std::uint64_t maximumPixels) {
    if (bytes.empty()) {
        return {};
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The handler gets the address of this function's own parameter, which is valid because the
    // loader does not outlive the call.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(refuseLargeImages), &maximumPixels);
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                      nullptr) != FALSE;
    // The close call stands before `&& ok` so that it runs even after a failed write; a loader has
    // to be closed before its last reference goes. Closing also reports data that ended too early.
    ok = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && ok;
    Glib::RefPtr<Gdk::Texture> texture;
    if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        // Counts the pixels actually decoded, independently of the size announced to the handler,
        // and turns away an empty result.
        const auto pixels = static_cast<std::uint64_t>(gdk_pixbuf_get_width(pixbuf)) *
                            static_cast<std::uint64_t>(gdk_pixbuf_get_height(pixbuf));
        if (pixels > 0 && pixels <= maximumPixels) {
            texture = Glib::wrap(gdk_texture_new_for_pixbuf(pixbuf));
        }
    }
    // The pixbuf belongs to the loader, so the texture has to be made before this release.
    g_object_unref(loader);
    return texture;
}

std::string ZRUGEImageFiles::savedExtension(const URL& url) {
    std::string extension = url.pathExtension();
    if (isDataURL(url)) {
        // `\w+` stops at the first character that is not part of a word: "data:image/svg+xml"
        // gives "svg" and "data:image/jpeg;base64" gives "jpeg".
        static const auto* type = new ZRRegex("image/(?P<TYPE>\\w+)", ZRRegex::caseInsensitive);
        if (auto named = type->value("TYPE", url.absoluteString())) {
            extension = *named;
        }
    }
    // From the page: only a plain short word may end the saved file's name.
    const bool plain =
        !extension.empty() && extension.size() <= 10 &&
        std::all_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    return plain ? extension : "jpg";
}

std::string ZRUGEImageFiles::savedBaseName(const URL& url) {
    if (isDataURL(url)) {
        return {};
    }
    const std::string last = url.lastPathComponent();
    // An address that ends at the site's root has no file name to offer, so the result is empty,
    // as for data URLs.
    if (last.empty() || last == "/") {
        return {};
    }
    // The extension is given apart, so the name never carries it twice.
    return url.deletingPathExtension().lastPathComponent();
}

// ---- Save progress ----

ZRUGEImageSaveProgress& ZRUGEImageSaveProgress::shared() {
    static auto* progress = new ZRUGEImageSaveProgress();
    return *progress;
}

void ZRUGEImageSaveProgress::begin() {
    // Listeners receive the count after the change, so the first save emits 1. Each begin() needs
    // one end().
    changed_.emit(++count_);
}

void ZRUGEImageSaveProgress::end() {
    // The count is unsigned; lowering it from 0 would wrap to a huge number and keep the indicator
    // showing.
    if (count_ > 0) {
        changed_.emit(--count_);
    }
}

// ---- The item ----

bool ImageItem::didCacheImage() const {
    std::lock_guard lock(_cacheLock);
    return _didCacheImage;
}

Glib::RefPtr<Gdk::Texture> ImageItem::cachedImage() const {
    std::lock_guard lock(_cacheLock);
    return _cachedImage;
}

std::string ImageItem::loadImageData() const {
    return loadBytes(url());
}

// Blocks while loading, so it is meant for a worker thread. When two calls overlap, both return
// the texture that was stored first and the later decode is discarded.
Glib::RefPtr<Gdk::Texture> ImageItem::cacheImage() {
    {
        std::lock_guard lock(_cacheLock);
        // The flag is tested rather than the image: bytes that could not be decoded are remembered
        // as an empty result and not fetched again.
        if (_didCacheImage) {
            return _cachedImage;
        }
    }
    // Loaded without the lock: a second decode of the same item may run at
    // the same time, and the first to finish is the one kept.
    std::string bytes;
    try {
        bytes = loadImageData();
    } catch (const ZRUGEImageError& error) {
        // The flag stays false here, so a load that failed, for instance on a timeout, is
        // attempted again at the next call.
        ZRLog("Image not loaded: " + URLLogDescription(url()) + " - " + error.what());
        return {};
    }
    auto image = ZRUGEImageFiles::decodedImage(bytes, ZRUGEImageLimits::current().maximumPixels);
    std::lock_guard lock(_cacheLock);
    if (!_didCacheImage) {
        _didCacheImage = true;
        _cachedImage = std::move(image);
    }
    return _cachedImage;
}

namespace {

// Reserves the free name first (created empty, so nobody else takes it), then
// replaces that empty file with the bytes all at once.
std::string save(std::string_view bytes, std::string_view baseName, const URL& folder, const URL& referer,
                 std::string_view extension, std::string_view logPrefix) {
    const URL destination =
        ZRDestinationManager::shared().destinationURL(baseName, folder, referer, extension, true);
    ZRLog(std::string(logPrefix) + destination.absoluteString());
    const auto path = destination.fileSystemPath();
    try {
        ZRFileUtilities::writeFileAtomically(path, bytes);
    } catch (...) {
        // Takes away the reserved empty file. The overload with an error code does not throw, so
        // the original exception is the one that reaches the caller.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw;
    }
    return path.string();
}

}  // namespace

void ImageItem::download(bool withProgressIndicator, DownloadCompletion completion) {
    ZRLog("Downloading image at " + URLLogDescription(url()) + " - browser context: " +
          URLLogDescription(browserContext().refererURL) + " \"" + browserContext().title + "\"");
    // Everything the worker needs is copied here first. Its lambda uses no member of the item, so
    // the item may be gone before the save ends.
    const URL folder = ZRCorePreferences::downloadFolderURL();
    const URL source = url();
    const URL referer = browserContext().refererURL;
    auto image = cachedImage();
    // Decided once and carried along, so begin() and end() stay paired even if the image gets
    // cached in the meantime.
    const bool showsProgress = withProgressIndicator && !image;
    if (showsProgress) {
        ZRUGEImageSaveProgress::shared().begin();
    }
    // Saving runs off the main thread either way (a decoded image is encoded
    // there too), so the completion always comes later, on the main thread.
    DispatchQueue::global().async([=, completion = std::move(completion)]() mutable {
        std::optional<std::string> failure;
        try {
            // A cached image is saved from its pixels without a new request and always as PNG, so
            // "photo.jpg" becomes "photo.png".
            if (image) {
                const auto png = image->save_to_png_bytes();
                gsize size = 0;
                const auto* data = static_cast<const char*>(png->get_data(size));
                save(std::string_view(data, size), ZRUGEImageFiles::savedBaseName(source), folder, referer,
                     "png", "Saving cached image to ");
            } else {
                // Fetches the bytes anew and writes them as received, keeping the original format;
                // the item's cache is neither read nor filled.
                const std::string bytes = loadBytes(source);
                save(bytes, ZRUGEImageFiles::savedBaseName(source), folder, referer,
                     ZRUGEImageFiles::savedExtension(source), "Saving loaded image to ");
            }
        } catch (const std::exception& error) {
            // An absent text means success to the completion, so this is set for every exception
            // caught.
            failure = error.what();
        }
        // The completion goes back whole: what it holds is the main thread's.
        DispatchQueue::main().async([showsProgress, failure, completion = std::move(completion)] {
            // Runs after success and failure alike, and before the completion, so listeners see
            // the lowered count first.
            if (showsProgress) {
                ZRUGEImageSaveProgress::shared().end();
            }
            if (completion) {
                completion(failure);
            }
        });
    });
}
