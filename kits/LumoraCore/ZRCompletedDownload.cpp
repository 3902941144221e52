/*
 * Turns a completed download into an XML element and back, with helpers for dates, image types,
 * Base64 and text folded for searching. xmlRepresentation leaves out optional values that are not
 * set, and Values::load reads the same element names again. load fills a local Values and moves it
 * into the object as its last step, so a failed load changes nothing. A bad address, date or
 * number fails the whole load, while an unusable preview image is just left out. Dates are written
 * in whole milliseconds, so anything finer is lost on the way.
 */
#include "LumoraCore/ZRCompletedDownload.h"

#include <glib.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ZRCompletedDownloadDetail {

// Goes by the leading bytes alone and gives an empty view for anything but PNG or JPEG. The sizes
// must exceed the signature, so the eight PNG bytes with nothing after them do not count as an
// image.
std::string_view imageType(const ZRCompletedDownload::ImageData& data) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::uint8_t jpeg[] = {0xff, 0xd8, 0xff};
    if (data.size() > sizeof png && std::memcmp(data.data(), png, sizeof png) == 0) {
        return "png";
    }
    if (data.size() > sizeof jpeg && std::memcmp(data.data(), jpeg, sizeof jpeg) == 0) {
        return "jpeg";
    }
    return {};
}

std::int64_t millisecondsSinceEpoch(ZRCompletedDownload::Date date) {
    // floor rounds towards the past on both sides of 1970, where a plain cast would round towards
    // zero: -1.5 ms becomes -2, not -1.
    return std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

ZRCompletedDownload::Date dateFromMilliseconds(std::int64_t milliseconds) {
    return ZRCompletedDownload::Date(std::chrono::milliseconds(milliseconds));
}

std::string iso8601String(ZRCompletedDownload::Date date) {
    const std::int64_t milliseconds = millisecondsSinceEpoch(date);
    std::int64_t seconds = milliseconds / 1000;
    std::int64_t remainder = milliseconds % 1000;
    // Division rounds towards zero, so times before 1970 leave a negative remainder. For -1 ms, 0
    // s and -1 become -1 s and 999, printed as 1969-12-31T23:59:59.999Z.
    if (remainder < 0) {
        remainder += 1000;
        seconds -= 1;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char buffer[48];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(remainder));
    return std::string(buffer, length) + fraction;
}

std::optional<ZRCompletedDownload::Date> dateFromISO8601(std::string_view text) {
    const std::string copy(text);
    // GLib reads a C string, so an embedded null would hide the rest of the text and let a valid
    // beginning pass for the whole.
    if (copy.empty() || copy.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    GTimeZone* utc = g_time_zone_new_utc();
    // The UTC zone applies only to text that names no offset; an offset in the text takes
    // precedence.
    GDateTime* parsed = g_date_time_new_from_iso8601(copy.c_str(), utc);
    g_time_zone_unref(utc);
    if (!parsed) {
        return std::nullopt;
    }
    const std::int64_t seconds = g_date_time_to_unix(parsed);
    const std::int64_t microseconds = g_date_time_get_microsecond(parsed);
    g_date_time_unref(parsed);
    // The clock counts in nanoseconds: about 292 years either side of 1970.
    constexpr std::int64_t limit =
        std::chrono::duration_cast<std::chrono::seconds>(ZRCompletedDownload::Date::duration::max()).count() -
        1;
    // Checked in seconds, before the conversion to the clock's finer unit could overflow. A date
    // in 2300 parses well but is refused, as the range ends in 2262.
    if (seconds <= -limit || seconds >= limit) {
        return std::nullopt;
    }
    // The microseconds count forward even before 1970: -1 s with 999000 µs gives -1000 + 999 = -1
    // ms, the value iso8601String started from.
    return dateFromMilliseconds(seconds * 1000 + microseconds / 1000);
}

// Makes text comparable without regard to case or accents. Invalid UTF-8 is replaced first because
// the later GLib calls need valid input. Decomposing then splits an accented letter into its base
// and its marks, and the loop drops the marks: "É" folds to "é", splits into "e" and an accent,
// and ends as "e".
std::string foldedForSearch(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    gchar* folded = g_utf8_casefold(valid, -1);
    gchar* decomposed = g_utf8_normalize(folded, -1, G_NORMALIZE_NFD);
    std::string result;
    if (decomposed) {
        result.reserve(std::strlen(decomposed));
        for (const gchar* p = decomposed; *p; p = g_utf8_next_char(p)) {
            const gunichar character = g_utf8_get_char(p);
            if (!g_unichar_ismark(character)) {
                // Six bytes are the most g_unichar_to_utf8 writes. It adds no terminator, so its
                // returned length decides how much is appended.
                char bytes[6];
                result.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(character, bytes)));
            }
        }
    }
    g_free(decomposed);
    g_free(folded);
    g_free(valid);
    return result;
}

}  // namespace ZRCompletedDownloadDetail

namespace {

using namespace ZRCompletedDownloadDetail;

std::string base64Encoded(const ZRCompletedDownload::ImageData& data) {
    gchar* encoded = g_base64_encode(data.data(), data.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
}

// GLib's decoder skips what it does not know, so the text is checked first.
std::optional<ZRCompletedDownload::ImageData> base64Decoded(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        }
        const bool isAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '/';
        // "=" is let through at any position here; where it may stand is checked once the
        // whitespace is gone.
        if (!isAlphabet && c != '=') {
            return std::nullopt;
        }
        compact.push_back(c);
    }
    if (compact.empty() || compact.size() % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t padding = compact.find('=');
    // Padding may be one or two signs at the very end: "QQ==" passes, "Q===" has three, and "QQ=A"
    // has a letter after the sign.
    if (padding != std::string::npos &&
        (compact.size() - padding > 2 || compact.find_first_not_of('=', padding) != std::string::npos)) {
        return std::nullopt;
    }
    gsize length = 0;
    guchar* decoded = g_base64_decode(compact.c_str(), &length);
    ZRCompletedDownload::ImageData result(decoded, decoded + length);
    g_free(decoded);
    return result;
}

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

template <class Integer>
std::optional<Integer> nonNegativeInteger(std::string_view text) {
    const std::string digits = trimmed(text);
    Integer value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must use up all of the trimmed text and fit the type: " 42 " gives 42, while
    // "42px", "-1" and an empty text give nothing, as does 2147483648 for a 32-bit field.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

void appendText(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text().set(text.c_str());
}

}  // namespace

std::optional<URL> ZRCompletedDownload::firstFileURL() const {
    if (_values->fileURLs.empty()) {
        return std::nullopt;
    }
    return _values->fileURLs.front();
}

pugi::xml_node ZRCompletedDownload::xmlRepresentation(pugi::xml_node parent, bool withImage) const {
    pugi::xml_node element = parent.append_child("download");
    appendText(element, "url", url().absoluteString());
    appendText(element, "title", title());
    appendText(element, "date", iso8601String(date()));
    if (originalWebSiteURLString()) {
        appendText(element, "originalWebSiteURLString", *originalWebSiteURLString());
    }
    if (refererURL()) {
        appendText(element, "refererURL", refererURL()->absoluteString());
    }
    for (const URL& fileURL : fileURLs()) {
        appendText(element, "fileURL", fileURL.absoluteString());
    }
    // Only positive numbers are written here and below; load would refuse the whole element over a
    // negative one.
    if (size() > 0) {
        appendText(element, "size", std::to_string(size()));
    }
    if (width() > 0) {
        appendText(element, "width", std::to_string(width()));
    }
    if (height() > 0) {
        appendText(element, "height", std::to_string(height()));
    }
    const std::string_view type = imageType(previewImage());
    // Bytes of an unrecognised type are not written, so the type attribute is either "png" or
    // "jpeg".
    if (withImage && !type.empty()) {
        pugi::xml_node image = element.append_child("previewImage");
        image.append_attribute("type").set_value(std::string(type).c_str());
        image.text().set(base64Encoded(previewImage()).c_str());
    }
    return element;
}

bool ZRCompletedDownload::Values::load(const pugi::xml_node& element) {
    if (!element || std::strcmp(element.name(), "download") != 0) {
        return false;
    }
    Values loaded;
    // Tells a missing child from an empty one. Without a size element the field keeps its initial
    // value, but an empty one yields "", which is no number and fails the load.
    const auto text = [&](const char* name) -> std::optional<std::string> {
        const pugi::xml_node child = element.child(name);
        if (!child) {
            return std::nullopt;
        }
        return std::string(child.text().get());
    };

    const auto urlText = text("url");
    // The address is the one child that must be there; the others may be missing.
    if (!urlText || !(loaded.url = URL::fromString(trimmed(*urlText)))) {
        return false;
    }
    loaded.title = text("title").value_or("");
    if (const auto dateText = text("date")) {
        if (!(loaded.date = dateFromISO8601(trimmed(*dateText)))) {
            return false;
        }
    }
    if (const auto page = text("originalWebSiteURLString")) {
        loaded.originalWebSiteURLString = *page;
    }
    if (const auto referer = text("refererURL")) {
        if (!(loaded.refererURL = URL::fromString(trimmed(*referer)))) {
            return false;
        }
    }
    // Document order is kept, so firstFileURL gives the same file after saving and loading.
    for (pugi::xml_node child : element.children("fileURL")) {
        auto fileURL = URL::fromString(trimmed(child.text().get()));
        if (!fileURL) {
            return false;
        }
        loaded.fileURLs.push_back(std::move(*fileURL));
    }
    if (const auto sizeText = text("size")) {
        const auto value = nonNegativeInteger<std::int64_t>(*sizeText);
        if (!value) {
            return false;
        }
        loaded.size = *value;
    }
    // The pairs hold pointers into loaded, so one loop body checks and fills both dimensions.
    for (auto [name, field] : {std::pair{"width", &loaded.width}, std::pair{"height", &loaded.height}}) {
        if (const auto dimension = text(name)) {
            const auto value = nonNegativeInteger<std::int32_t>(*dimension);
            if (!value) {
                return false;
            }
            *field = *value;
        }
    }
    // Four Base64 characters carry three bytes, so the size is estimated before anything is
    // decoded: 4000 characters count as 3000 bytes. Whitespace and padding count too, which makes
    // the estimate lean high.
    if (const auto imageText = text("previewImage")) {
        // Worth keeping only when it is what the store accepts.
        if (imageText->size() / 4 * 3 <= kMaximumPreviewImageSize) {
            if (auto image = base64Decoded(*imageText); image && !imageType(*image).empty()) {
                loaded.previewImage = std::move(*image);
            }
        }
    }
    *this = std::move(loaded);
    return true;
}
