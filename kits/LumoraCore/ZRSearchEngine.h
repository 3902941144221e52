#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraCore/ZRSearchResult.h"
#include "ZRCore/ZRPreferenceKey.h"

// A video site's search, described by a definition rather than written as
// code: where to send the query and where the fields of each result sit in
// the site's JSON answer. Definitions are JSON files, shipped in the
// resources or put by the user in $XDG_DATA_HOME/lumora/search-engines/:
//
//     {
//       "identifier": "example",
//       "name": "Example Videos",
//       "queryURL": "https://example.com/api/search?q={query}",
//       "results": "/data/items",
//       "fields": {
//         "url": "https://example.com/watch/{/id}",
//         "title": "{/name}",
//         "previewImageURL": "{/thumbnail}",
//         "detailText": "{/channel/name}",
//         "duration": "{/seconds}"
//       }
//     }
//
// "results" is a JSON pointer to the array of results in the answer; each
// field is a template whose "{/pointer}" parts take the value at that pointer
// in one element of the array (a string or a number). A field that is one
// placeholder alone takes the value as it is; inside a longer link template
// a value is percent-encoded. "{query}" is the typed text, percent-encoded.
// "url" and "title" are required; an element without them is passed over.
//
// No engine is enabled until the user enables it. Enabling is remembered
// under kEnabledSearchEnginesKey by identifier.
class ZRSearchEngine {
public:
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Definition {
        std::string identifier;
        std::string name;
        std::string queryURL;
        std::string resultsPointer;
        std::map<std::string, std::string> fields;
    };

    static inline const ZRPreferenceKey<std::vector<std::string>> kEnabledSearchEnginesKey{
        "ZREnabledSearchEngines", {}};
    // Where the shipped definitions are in the resources.
    static constexpr const char* kResourceFolder = "/com/quenbright/Lumora/search-engines/";
    // Limits on what a site's answer may make us hold.
    static constexpr std::size_t kMaximumAnswerSize = 8 * 1024 * 1024;
    static constexpr std::size_t kMaximumResultsPerEngine = 50;
    static constexpr std::size_t kMaximumDefinitionSize = 64 * 1024;

    // Throws Error with the reason for a definition that cannot be used.
    static Definition parseDefinition(std::string_view json);

    explicit ZRSearchEngine(Definition definition);
    virtual ~ZRSearchEngine() = default;

    // The engines in their fixed order: the shipped ones, then the user's,
    // each set by file name; a user's definition with a shipped identifier
    // takes that one's place. Read once; any thread.
    static std::vector<std::shared_ptr<ZRSearchEngine>> availableSearchEngines();
    static void reloadAvailableSearchEngines();
    // The user's folder of definitions.
    static std::filesystem::path userDefinitionsFolder();

    const Definition& definition() const { return definition_; }
    const std::string& identifier() const { return definition_.identifier; }
    const std::string& displayName() const { return definition_.name; }

    bool isEnabled() const { return enabled_; }
    // Main thread; stored at once.
    void setEnabled(bool enabled);

    // Asks the site and waits for its answer; never on the main thread. Finds
    // nothing rather than failing: an unreachable site or an answer that does
    // not fit the definition gives an empty list.
    virtual ZRSearchResultList search(std::string_view query) const;

    // The request for a query.
    std::string queryURL(std::string_view query) const;
    // The results in a site's answer. Throws Error for an answer that is no
    // JSON or whose results are no array.
    ZRSearchResultList resultsFromAnswer(std::string_view answer) const;

protected:
    // For doubles in tests that answer without a site.
    ZRSearchEngine(std::string identifier, std::string name);
    // The engine's own shared pointer, which its results keep; null when made without make().
    std::shared_ptr<const ZRSearchEngine> self() const;

private:
    Definition definition_;
    std::atomic<bool> enabled_{false};
    std::weak_ptr<const ZRSearchEngine> weakSelf_;

public:
    // Makes an engine that knows its own shared pointer (results point at it).
    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        auto engine = std::shared_ptr<T>(new T(std::forward<Args>(args)...));
        engine->weakSelf_ = engine;
        return engine;
    }
};
