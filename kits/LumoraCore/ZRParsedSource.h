#pragma once

#include "ZRCore/URL.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A page's source as an extractor reads it: the text, what kind of text it
// is, and the links in it.
class ZRParsedSource {
public:
    // One byte; raw values fixed.
    enum class Format : std::uint8_t { html = 0, json = 1, xml = 2, javaScript = 3 };

    // JSON or XML that does not parse.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // What performTest(with:source:format:) found; it logs the same.
    struct TestReport {
        bool parsed = false;
        std::string error;
        std::vector<URL> links;         // every http(s) link of the source
        std::vector<URL> handledLinks;  // those the tested class handles
    };

    static std::optional<Format> fromRawValue(int rawValue);
    static std::string_view description(Format format);

    // Throws Error for JSON and XML that do not parse; HTML and scripts are
    // taken as they are.
    ZRParsedSource(std::string text, Format format, std::optional<URL> baseURL = std::nullopt);

    Format format() const { return _format; }
    const std::string& text() const { return _text; }
    const std::optional<URL>& baseURL() const { return _baseURL; }
    // The parsed document of a JSON source; null for the others.
    const nlohmann::json* json() const { return _format == Format::json ? &_json : nullptr; }

    // The http and https links of the source, in order, each once: links in
    // the text, attribute values (relative ones resolved against the base
    // URL), JSON strings and escaped script strings ("https:\/\/...").
    std::vector<URL> links() const;

private:
    std::string _text;
    Format _format;
    std::optional<URL> _baseURL;
    nlohmann::json _json;
    std::vector<std::string> _strings;  // attribute and text values of XML
};
