#pragma once

#include "ZRCore/URL.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One finished download as the completed-downloads store holds it (the
// history). An entry is an immutable snapshot taken when it was fetched: it
// may be copied cheaply and read on any thread, and it does not change when
// the store does. The store's change notification says when to fetch again.
class ZRCompletedDownload {
public:
    using Date = std::chrono::system_clock::time_point;
    // An encoded image: PNG or JPEG bytes.
    using ImageData = std::vector<std::uint8_t>;

    // Larger preview images are not kept; a thumbnail never needs this much.
    static constexpr std::size_t kMaximumPreviewImageSize = 8 * 1024 * 1024;

    // What a new entry is made of (by the engine from a finished download,
    // or by the history import from a "download" element).
    struct Values {
        std::string title;
        // The link the download was made for; an entry cannot be stored without one.
        std::optional<URL> url;
        // The page on which the media was found, when it came from one.
        std::optional<URL> refererURL;
        // The page address the user gave; the store fills it from `url` when absent.
        std::optional<std::string> originalWebSiteURLString;
        // The downloaded files, the main one first.
        std::vector<URL> fileURLs;
        // Bytes on disk; 0 when unknown.
        std::int64_t size = 0;
        // Pixels; 0 when unknown (audio, or not told).
        std::int32_t width = 0;
        std::int32_t height = 0;
        // PNG or JPEG bytes; empty when there is none. Anything else is dropped when stored.
        ImageData previewImage;
        // When the download finished; absent means the moment it is stored.
        // Kept to the millisecond.
        std::optional<Date> date;

        // Fills the values from a "download" element as xmlRepresentation()
        // writes it, and answers whether it could. The "url" child is required
        // and must be a URL; the other children are optional but must be
        // well formed when present (a date in ISO 8601, sizes as non-negative
        // integers, URLs). A preview image that is not base64 PNG or JPEG is
        // left out rather than failing the entry. On false the values are
        // left as they were.
        bool load(const pugi::xml_node& element);

        bool operator==(const Values&) const = default;
    };

    // The store's key for the entry; unique for the life of the store file.
    std::int64_t identifier() const { return _identifier; }

    const std::string& title() const { return _values->title; }
    Date date() const { return *_values->date; }
    const URL& url() const { return *_values->url; }
    const std::optional<URL>& refererURL() const { return _values->refererURL; }
    const std::optional<std::string>& originalWebSiteURLString() const {
        return _values->originalWebSiteURLString;
    }
    const std::vector<URL>& fileURLs() const { return _values->fileURLs; }
    std::optional<URL> firstFileURL() const;
    std::int64_t size() const { return _values->size; }
    std::int32_t width() const { return _values->width; }
    std::int32_t height() const { return _values->height; }
    // Empty when the entry has no preview image.
    const ImageData& previewImage() const { return _values->previewImage; }

    // Everything but the identifier, with the date and the page address filled in.
    const Values& values() const { return *_values; }

    // Appends the entry's "download" element to `parent` and returns it:
    // children "url", "title", "date" (ISO 8601, UTC, milliseconds), then those
    // that have a value: "originalWebSiteURLString", "refererURL", one
    // "fileURL" per file, "size", "width", "height", and with `withImage` the
    // preview image as base64 in "previewImage" (attribute type="png"/"jpeg").
    pugi::xml_node xmlRepresentation(pugi::xml_node parent, bool withImage) const;

    // The same entry of the same store in the same state.
    bool operator==(const ZRCompletedDownload& other) const {
        return _identifier == other._identifier && *_values == *other._values;
    }

private:
    friend class ZRCompletedDownloadsController;

    ZRCompletedDownload(std::int64_t identifier, std::shared_ptr<const Values> values)
        : _identifier(identifier), _values(std::move(values)) {}

    std::int64_t _identifier;
    std::shared_ptr<const Values> _values;
};

// Helpers shared by the entry and its store.
namespace ZRCompletedDownloadDetail {

// "png", "jpeg", or empty when the bytes are neither.
std::string_view imageType(const ZRCompletedDownload::ImageData& data);

// Milliseconds since 1970 (UTC), rounded down, and back.
std::int64_t millisecondsSinceEpoch(ZRCompletedDownload::Date date);
ZRCompletedDownload::Date dateFromMilliseconds(std::int64_t milliseconds);

// "2024-05-01T12:34:56.789Z"; absent when the text is no ISO 8601 date and time.
std::string iso8601String(ZRCompletedDownload::Date date);
std::optional<ZRCompletedDownload::Date> dateFromISO8601(std::string_view text);

// Text folded for searching as the history filter does: valid UTF-8, case
// folded, decomposed and without combining marks, so "Café" and "CAFE" meet.
std::string foldedForSearch(std::string_view text);

}  // namespace ZRCompletedDownloadDetail
