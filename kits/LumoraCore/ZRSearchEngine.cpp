/*
 * Turns search definitions written in JSON into requests to a site, and the site's JSON answers
 * into ZRSearchResult objects. availableSearchEngines reads the definitions from the resources and
 * the user's folder, passes each text through parseDefinition and keeps the engines in one list,
 * guarded by a mutex, until reloadAvailableSearchEngines empties it. search builds the link with
 * queryURL, fetches it and hands the body to resultsFromAnswer, which fills the definition's
 * templates from each element. parseDefinition checks links, braces and pointers first, so the
 * later steps can build on them.
 */
#include "LumoraCore/ZRSearchEngine.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "LumoraCore/ZRBoundedFetch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kQueryPlaceholder = "{query}";

// A missing key, a value of another type and an empty text all throw the same Error, so the caller
// gets a text that is not empty.
std::string requiredString(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get<std::string>().empty()) {
        throw ZRSearchEngine::Error(std::string("the definition has no \"") + key + "\" text");
    }
    return found->get<std::string>();
}

// Turns the library's exception into Error, the type that availableSearchEngines catches to skip
// one definition. parseDefinition drops the returned pointer and uses the call as a check.
json::json_pointer pointer(const std::string& text) {
    try {
        return json::json_pointer(text);
    } catch (const json::exception&) {
        throw ZRSearchEngine::Error("\"" + text + "\" is no JSON pointer");
    }
}

// The placeholders of a template in order, each with its place; checks that every brace closes.
struct Placeholder {
    std::size_t begin;
    std::size_t end;  // past the closing brace
    std::string pointer;
};

std::vector<Placeholder> placeholders(std::string_view text) {
    std::vector<Placeholder> found;
    for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at)) {
        const std::size_t close = text.find('}', at);
        if (close == std::string_view::npos) {
            throw ZRSearchEngine::Error("a \"{\" in \"" + std::string(text) + "\" is never closed");
        }
        found.push_back({at, close + 1, std::string(text.substr(at + 1, close - at - 1))});
        at = close + 1;
    }
    return found;
}

// The text of a string or a finite number. A missing value, a boolean, a null, an object or an
// array gives nothing, which fill passes on as a missing field.
std::optional<std::string> valueText(const json& element, const std::string& pointerText) {
    const json* value = nullptr;
    try {
        const auto path = json::json_pointer(pointerText);
        if (!element.contains(path)) {
            return std::nullopt;
        }
        value = &element.at(path);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    if (value->is_number_integer()) {
        return value->dump();
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // dump writes a number that is not finite as null, and that word must not end up in a
        // field.
        if (!std::isfinite(number)) {
            return std::nullopt;
        }
        return value->dump();
    }
    return std::nullopt;
}

// A field of one element; nothing when a value it needs is missing.
std::optional<std::string> fill(const std::string& pattern, const json& element, bool encodeParts) {
    const auto parts = placeholders(pattern);
    // A pattern that is one placeholder from end to end skips the encoding even for links: the
    // value may be a whole link, whose "://" has to survive.
    if (parts.size() == 1 && parts[0].begin == 0 && parts[0].end == pattern.size()) {
        return valueText(element, parts[0].pointer);
    }
    std::string text;
    std::size_t from = 0;
    for (const auto& part : parts) {
        text.append(pattern, from, part.begin - from);
        auto value = valueText(element, part.pointer);
        // One missing value drops the whole field, so no link or title is made with a gap in it.
        if (!value) {
            return std::nullopt;
        }
        text += encodeParts ? addingPercentEncoding(*value, URLAllowedCharacters::pathSegment) : *value;
        from = part.end;
    }
    text.append(pattern, from);
    return text;
}

bool isWebLink(const URL& url) {
    const std::string scheme = url.scheme();
    return scheme == "http" || scheme == "https";
}

std::optional<std::string> readResource(const std::string& path) {
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        return std::nullopt;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The text is copied out before the unref, since data points into bytes and must not be used
    // after it.
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

std::vector<std::pair<std::string, std::string>> shippedDefinitions() {
    std::vector<std::pair<std::string, std::string>> texts;
    char** names = g_resources_enumerate_children(ZRSearchEngine::kResourceFolder,
                                                  G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!names) {
        return texts;
    }
    for (char** name = names; *name; ++name) {
        const std::string file = *name;
        if (file.ends_with(".json")) {
            if (auto text = readResource(ZRSearchEngine::kResourceFolder + file)) {
                texts.emplace_back(file, std::move(*text));
            }
        }
    }
    g_strfreev(names);
    // Pairs compare by file name first. The sort fixes the order of the engines, and with it which
    // of two definitions with one identifier comes first.
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::vector<std::pair<std::string, std::string>> userDefinitions() {
    std::vector<std::pair<std::string, std::string>> texts;
    std::error_code error;
    const fs::path folder = ZRSearchEngine::userDefinitionsFolder();
    // With the error code, a folder that does not exist gives an empty loop instead of an
    // exception, so a user without definitions needs no special case.
    for (const auto& item : fs::directory_iterator(folder, error)) {
        if (item.path().extension() != ".json" || !item.is_regular_file(error)) {
            continue;
        }
        // The size is checked before the file is read into memory. A size that cannot be read sets
        // error and skips the file too.
        if (item.file_size(error) > ZRSearchEngine::kMaximumDefinitionSize || error) {
            ZRLog("Skipping the search engine " + item.path().string() + ": the file is too large");
            continue;
        }
        try {
            texts.emplace_back(item.path().filename().string(), ZRFileUtilities::readFile(item.path()));
        } catch (const std::exception& failure) {
            ZRLog("Skipping the search engine " + item.path().string() + ": " + failure.what());
        }
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Guards loadedEngines. The mutex is never destroyed, so a thread still running at exit can lock
// it.
std::mutex& enginesMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Hold enginesMutex while using the reference. No value means the definitions have to be read; an
// empty list means they were read and none was usable.
std::optional<std::vector<std::shared_ptr<ZRSearchEngine>>>& loadedEngines() {
    static auto* engines = new std::optional<std::vector<std::shared_ptr<ZRSearchEngine>>>;
    return *engines;
}

}  // namespace

ZRSearchEngine::Definition ZRSearchEngine::parseDefinition(std::string_view text) {
    if (text.size() > kMaximumDefinitionSize) {
        throw Error("the definition is too large");
    }
    // With exceptions switched off, broken JSON comes back as a discarded value, so it is reported
    // as Error like the other faults of a definition.
    const json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        throw Error("the definition is no JSON object");
    }
    Definition definition;
    definition.identifier = requiredString(object, "identifier");
    definition.name = requiredString(object, "name");
    definition.queryURL = requiredString(object, "queryURL");
    definition.resultsPointer = object.contains("results") && object["results"].is_string()
                                    ? object["results"].get<std::string>()
                                    : std::string();
    pointer(definition.resultsPointer);
    if (definition.queryURL.find(kQueryPlaceholder) == std::string::npos) {
        throw Error("the query link has no {query}");
    }
    const std::string probe = ZRString::replacingOccurrences(definition.queryURL, kQueryPlaceholder, "q");
    const auto probeURL = URL::fromString(probe);
    if (!probeURL || !isWebLink(*probeURL)) {
        throw Error("the query link is no http or https link");
    }
    const auto fields = object.find("fields");
    if (fields == object.end() || !fields->is_object()) {
        throw Error("the definition has no \"fields\"");
    }
    for (const auto& [name, value] : fields->items()) {
        if (!value.is_string()) {
            throw Error("the field \"" + name + "\" is no text");
        }
        // Unclosed braces and malformed pointers are refused here, when the definition is read,
        // and not at the first search. Fields with names that resultsFromAnswer does not look up
        // are checked and kept as well.
        for (const auto& part : placeholders(value.get<std::string>())) {
            pointer(part.pointer);
        }
        definition.fields[name] = value.get<std::string>();
    }
    for (const char* required : {"url", "title"}) {
        if (!definition.fields.contains(required)) {
            throw Error(std::string("the definition has no field \"") + required + "\"");
        }
    }
    return definition;
}

// Takes the enabled state from the preferences once, at construction. Later changes reach this
// object through setEnabled.
ZRSearchEngine::ZRSearchEngine(Definition definition) : definition_(std::move(definition)) {
    const auto enabled = ZRPreferences::shared().get(kEnabledSearchEnginesKey);
    enabled_ = std::find(enabled.begin(), enabled.end(), definition_.identifier) != enabled.end();
}

ZRSearchEngine::ZRSearchEngine(std::string identifier, std::string name) {
    definition_.identifier = std::move(identifier);
    definition_.name = std::move(name);
}

std::shared_ptr<const ZRSearchEngine> ZRSearchEngine::self() const {
    return weakSelf_.lock();
}

fs::path ZRSearchEngine::userDefinitionsFolder() {
    return ZRFileUtilities::dataDirectory() / "lumora" / "search-engines";
}

// The lock is held while the files are read, so threads asking at the same time share one reading
// and get the same engine objects.
std::vector<std::shared_ptr<ZRSearchEngine>> ZRSearchEngine::availableSearchEngines() {
    std::lock_guard lock(enginesMutex());
    auto& engines = loadedEngines();
    if (engines) {
        return *engines;
    }
    std::vector<std::shared_ptr<ZRSearchEngine>> list;
    auto add = [&](const std::string& file, const std::string& text, bool replaces) {
        try {
            auto engine = make<ZRSearchEngine>(parseDefinition(text));
            // A taken identifier keeps its position in the list. Among shipped definitions the
            // first file wins; a user's definition replaces the entry, so of two user files with
            // one identifier the later name wins.
            auto same = std::find_if(list.begin(), list.end(), [&](const auto& other) {
                return other->identifier() == engine->identifier();
            });
            if (same == list.end()) {
                list.push_back(std::move(engine));
            } else if (replaces) {
                *same = std::move(engine);
            }
        } catch (const Error& error) {
            ZRLog("Skipping the search engine " + file + ": " + error.what());
        }
    };
    for (const auto& [file, text] : shippedDefinitions()) {
        add(file, text, false);
    }
    for (const auto& [file, text] : userDefinitions()) {
        add(file, text, true);
    }
    engines = list;
    return list;
}

// Only empties the list; the next availableSearchEngines reads the files again and makes new
// objects. Engines handed out before live on as long as someone holds them.
void ZRSearchEngine::reloadAvailableSearchEngines() {
    std::lock_guard lock(enginesMutex());
    loadedEngines().reset();
}

void ZRSearchEngine::setEnabled(bool enabled) {
    enabled_ = enabled;
    auto identifiers = ZRPreferences::shared().get(kEnabledSearchEnginesKey);
    // The identifier is erased before it is added, so enabling twice stores it once. Storing it
    // also lets an engine made after a reload start in the same state.
    std::erase(identifiers, identifier());
    if (enabled) {
        identifiers.push_back(identifier());
    }
    ZRPreferences::shared().set(kEnabledSearchEnginesKey, identifiers);
}

std::string ZRSearchEngine::queryURL(std::string_view query) const {
    return ZRString::replacingOccurrences(definition_.queryURL, kQueryPlaceholder,
                                          addingPercentEncoding(query, URLAllowedCharacters::queryValue));
}

ZRSearchResultList ZRSearchEngine::resultsFromAnswer(std::string_view answer) const {
    const json document = json::parse(answer, nullptr, false);
    if (document.is_discarded()) {
        throw Error("the answer is no JSON");
    }
    // This does not throw for a parsed definition, as parseDefinition has already built the same
    // pointer.
    const auto path = json::json_pointer(definition_.resultsPointer);
    if (!document.contains(path) || !document.at(path).is_array()) {
        throw Error("the answer has no list of results at \"" + definition_.resultsPointer + "\"");
    }
    auto field = [&](const json& element, const char* name, bool isLink) -> std::optional<std::string> {
        const auto found = definition_.fields.find(name);
        if (found == definition_.fields.end()) {
            return std::nullopt;
        }
        return fill(found->second, element, isLink);
    };
    ZRSearchResultList results;
    const auto engine = self();
    for (const json& element : document.at(path)) {
        // Counts the results kept, so elements that are passed over do not use up the limit.
        if (results.size() == kMaximumResultsPerEngine) {
            break;
        }
        const auto urlText = field(element, "url", true);
        const auto titleText = field(element, "title", false);
        if (!urlText || !titleText) {
            continue;
        }
        const auto url = URL::fromString(ZRString::trimmingWhitespaceAndNewlines(*urlText));
        const std::string title = ZRString::trimmingWhitespaceAndNewlines(*titleText);
        // g_utf8_validate with a length also refuses a nul byte, which JSON can carry as an escape
        // and which would cut the title short in C functions.
        if (!url || !isWebLink(*url) || title.empty() ||
            !g_utf8_validate(title.data(), title.size(), nullptr)) {
            continue;
        }
        // The result holds a shared pointer to the engine, so the engine outlives a reload for as
        // long as its results are kept.
        auto result =
            std::make_shared<ZRSearchResult>(*url, ZRDownloader::downloaderClass(*url), title, engine);
        if (auto preview = field(element, "previewImageURL", true)) {
            if (auto previewURL = URL::fromString(*preview); previewURL && isWebLink(*previewURL)) {
                result->previewImageURL = *previewURL;
            }
        }
        if (auto detail = field(element, "detailText", false);
            detail && !detail->empty() && g_utf8_validate(detail->data(), detail->size(), nullptr)) {
            result->detailText = *detail;
        }
        if (auto duration = field(element, "duration", false)) {
            char* end = nullptr;
            const double seconds = g_ascii_strtod(duration->c_str(), &end);
            // The whole text must be a number: "12.5" gives 12.5 seconds, while "3:20" stops at
            // the colon and leaves the duration at 0, unknown. g_ascii_strtod reads the point the
            // same way in every locale.
            if (end && *end == '\0' && std::isfinite(seconds) && seconds > 0) {
                result->duration = seconds;
            }
        }
        results.push_back(std::move(result));
    }
    return results;
}

ZRSearchResultList ZRSearchEngine::search(std::string_view query) const {
    ZRBoundedFetch fetch{queryURL(query), kMaximumAnswerSize, std::chrono::seconds(20), {}};
    fetch.headers.add("Accept", "application/json");
    const auto answer = fetch.perform();
    // A failed fetch and an unusable answer both end as a log line and an empty list, so one site
    // in trouble does not stop the search of the others.
    if (!answer.body) {
        ZRLog("The search engine " + displayName() + " did not answer: " + answer.failure);
        return {};
    }
    try {
        return resultsFromAnswer(*answer.body);
    } catch (const Error& error) {
        ZRLog("The answer of the search engine " + displayName() + " is not usable: " + error.what());
        return {};
    }
}
