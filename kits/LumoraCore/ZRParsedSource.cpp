/*
 * Finds the downloadable links in a page, JSON, XML or script source and tests a downloader class
 * against them. The constructor parses JSON and XML at once and throws if they are malformed; HTML
 * and scripts are kept as text and searched only in links. That method passes every candidate
 * through one filter, which drops duplicates and schemes that cannot be downloaded. performTest
 * builds such a source with the tested URL as its base and records the outcome in a report.
 */
#include "LumoraCore/ZRParsedSource.h"

#include "LumoraCore/ZRDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRegex.h"
#include "ZRCore/ZRString.h"

#include <pugixml.hpp>

#include <set>

namespace {

// Walks arrays and objects depth first. Iterating an object yields its values, so keys are not
// collected, and numbers, booleans and nulls are skipped.
void collectStrings(const nlohmann::json& value, std::vector<std::string>& strings) {
    if (value.is_string()) {
        strings.push_back(value.get<std::string>());
    } else if (value.is_array() || value.is_object()) {
        for (const auto& item : value) {
            collectStrings(item, strings);
        }
    }
}

// Adds an element's attribute values before the text inside it, which fixes the order in which
// links later appear.
void collectStrings(const pugi::xml_node& node, std::vector<std::string>& strings) {
    for (auto child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            strings.emplace_back(child.value());
        } else if (child.type() == pugi::node_element) {
            for (auto attribute : child.attributes()) {
                strings.emplace_back(attribute.value());
            }
            collectStrings(child, strings);
        }
    }
}

// Scripts and JSON in pages escape slashes.
std::string unescapedSlashes(std::string_view text) {
    std::string result = ZRString::replacingOccurrences(text, "\\/", "/");
    result = ZRString::replacingOccurrences(result, "\\u002F", "/");
    return ZRString::replacingOccurrences(result, "\\u002f", "/");
}

}  // namespace

std::optional<ZRParsedSource::Format> ZRParsedSource::fromRawValue(int rawValue) {
    // The bounds must match the enumerators of Format, since the cast below checks nothing: 3 is
    // accepted, while -1 and 4 give nothing.
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<Format>(rawValue);
}

std::string_view ZRParsedSource::description(Format format) {
    switch (format) {
        case Format::html:
            return "html";
        case Format::json:
            return "json";
        case Format::xml:
            return "xml";
        case Format::javaScript:
            return "javaScript";
    }
    return "unknown";
}

ZRParsedSource::ZRParsedSource(std::string text, Format format, std::optional<URL> baseURL)
    : _text(std::move(text)), _format(format), _baseURL(std::move(baseURL)) {
    if (_format == Format::json) {
        // With exceptions switched off, the parser returns a discarded value for bad input, which
        // is turned into this class's own error here.
        _json = nlohmann::json::parse(_text, nullptr, false);
        if (_json.is_discarded()) {
            throw Error(Localized("The source is not valid JSON."));
        }
    } else if (_format == Format::xml) {
        pugi::xml_document document;
        const auto result = document.load_buffer(_text.data(), _text.size());
        if (!result) {
            throw Error(Localized("The source is not valid XML:") + " " + result.description());
        }
        // The document is local to the constructor, so the strings are copied out and the tree is
        // dropped.
        collectStrings(document, _strings);
    }
}

std::vector<URL> ZRParsedSource::links() const {
    std::vector<URL> found;
    std::set<std::string> seen;
    // Keeps the order of first appearance: the set only remembers which absolute addresses were
    // seen, and the vector holds the result.
    const auto add = [&](const URL& url) {
        if (ZRPathUtilities::isDownloadableScheme(url) && seen.insert(url.absoluteString()).second) {
            found.push_back(url);
        }
    };
    const auto addReference = [&](std::string_view reference) {
        const std::string text = ZRString::trimmingWhitespaceAndNewlines(reference);
        // A reference that starts with "#" points into the page itself and leads to no other file.
        if (text.empty() || text.front() == '#') {
            return;
        }
        // A relative reference needs the base: "b.mp4" in a page at "/a/index.html" becomes
        // "/a/b.mp4" on the same host.
        std::optional<URL> url = _baseURL ? URL::fromString(text, *_baseURL) : URL::fromString(text);
        if (!url) {
            url = URL::fromString(URL::fixedUpURLStringByEscapingNonASCIICharacters(text));
        }
        if (url) {
            add(*url);
        }
    };
    switch (_format) {
        case Format::html: {
            static const ZRRegex attribute(
                R"re((?:href|src|data-src|poster|content)\s*=\s*(?:"([^"]*)"|'([^']*)'))re",
                ZRRegex::caseInsensitive);
            for (const auto& match : attribute.allMatches(_text)) {
                // Group 1 holds a double-quoted value and group 2 a single-quoted one; only one of
                // them takes part in a match.
                addReference(match[1].value_or(match[2].value_or("")));
            }
            // A second pass over the whole text finds addresses outside those attributes, such as
            // in inline scripts. Repeats of the first pass are dropped by `add`.
            for (const auto& url : allURLs(unescapedSlashes(_text))) {
                add(url);
            }
            break;
        }
        case Format::json: {
            std::vector<std::string> strings;
            // The JSON parser has already decoded escaped slashes, so these strings need no
            // unescaping.
            collectStrings(_json, strings);
            for (const auto& text : strings) {
                for (const auto& url : allURLs(text)) {
                    add(url);
                }
            }
            break;
        }
        case Format::xml:
            for (const auto& text : _strings) {
                // A string that is a full address is taken whole. Otherwise it may be a relative
                // path, which needs a base, no blanks, and a leading slash or a dot: "seg1.ts"
                // qualifies, "hello" does not. The search below then finds addresses embedded in
                // longer text.
                if (auto url = URL::fromString(ZRString::trimmingWhitespaceAndNewlines(text));
                    url && ZRPathUtilities::isDownloadableScheme(*url)) {
                    add(*url);
                } else if (_baseURL && text.find_first_of(" \t\n") == std::string::npos && !text.empty() &&
                           (text.front() == '/' || text.find('.') != std::string::npos)) {
                    addReference(text);
                }
                for (const auto& link : allURLs(text)) {
                    add(link);
                }
            }
            break;
        case Format::javaScript:
            for (const auto& url : allURLs(unescapedSlashes(_text))) {
                add(url);
            }
            break;
    }
    return found;
}

// ---- The extractor test of a downloader class ----

ZRParsedSource::TestReport ZRDownloaderClass::performTest(const URL& url, const std::string& source,
                                                          ZRParsedSource::Format format) const {
    ZRParsedSource::TestReport report;
    const std::string subject = std::string(name) + " on " + url.host().value_or("?") + " (" +
                                std::string(ZRParsedSource::description(format)) + " source)";
    try {
        const ZRParsedSource parsed(source, format, url);
        // A class with its own test fills the report itself. Without one, a link counts as handled
        // when the downloader class chosen for it is a subclass of this one by isSubclass.
        if (test) {
            report = test(*this, url, parsed);
        } else {
            report.links = parsed.links();
            for (const auto& link : report.links) {
                if (const ZRDownloaderClass* type = ZRDownloader::downloaderClass(link);
                    type && type->isSubclass(*this)) {
                    report.handledLinks.push_back(link);
                }
            }
        }
        report.parsed = true;
    } catch (const ZRParsedSource::Error& error) {
        // Only source errors end up here, from the constructor or from the class's own test; other
        // exceptions pass on to the caller.
        report.parsed = false;
        report.error = error.what();
        ZRLog("Test of " + subject + " failed: " + report.error);
        return report;
    }
    ZRLog("Test of " + subject + ": " + std::to_string(report.links.size()) + " links, " +
          std::to_string(report.handledLinks.size()) + " handled by this class");
    return report;
}
