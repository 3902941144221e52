#pragma once

#include <gtkmm/searchentry.h>
#include <gtkmm/spinner.h>
#include <sigc++/connection.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRSearchEngine.h"
#include "LumoraCore/ZRSearchResult.h"

class ZRSearchController;

class ZRSearchControllerDelegate {
public:
    virtual ~ZRSearchControllerDelegate() = default;
    virtual void searchController(ZRSearchController& controller, const ZRSearchResultList& results) = 0;
};

// Turns what is typed into the search field into one query across the
// enabled search engines: typing is debounced, each accepted query runs on a
// worker, engine after engine, and only the newest query publishes its
// merged results. The spinner turns while a query runs. Made with
// std::make_shared; main thread, except the query itself.
class ZRSearchController : public std::enable_shared_from_this<ZRSearchController> {
public:
    using EngineProvider = std::function<std::vector<std::shared_ptr<ZRSearchEngine>>()>;

    static constexpr unsigned kDebounceMilliseconds = 500;

    ZRSearchController(Gtk::SearchEntry& searchField, Gtk::Spinner& progressIndicator,
                       EngineProvider engines = &ZRSearchEngine::availableSearchEngines);
    ~ZRSearchController();
    ZRSearchController(const ZRSearchController&) = delete;
    ZRSearchController& operator=(const ZRSearchController&) = delete;

    ZRSearchControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(ZRSearchControllerDelegate* delegate) { delegate_ = delegate; }

    const ZRSearchResultList& searchResults() const { return searchResults_; }

    // The field's action: the query starts kDebounceMilliseconds after the last one.
    void search();
    // The debounce timer's end: accepts the field's text, or leaves things as they are.
    void _search();
    // The text of the last accepted query.
    std::optional<std::string> acceptedQuery() const;
    bool isRunning() const;
    // What the last published list told the screen reader.
    const std::string& announcement() const { return announcement_; }

    // Called by the owner of the field before the widgets go: a query that
    // is still running then publishes nothing and touches nothing.
    void invalidate();

private:
    struct Query {
        std::string text;
        std::atomic<bool> cancelled{false};
    };

    void _searchThreadMethod(const std::shared_ptr<Query>& query);
    void _setSearchResult(ZRSearchResultList results);
    void setSearchResults(ZRSearchResultList results);
    void appendSearchResults(const ZRSearchResultList& results);
    void setRunning(bool running);

    Gtk::SearchEntry& searchField_;
    Gtk::Spinner& progressIndicator_;
    EngineProvider engines_;
    ZRSearchControllerDelegate* delegate_ = nullptr;
    ZRSearchResultList searchResults_;
    bool valid_ = true;
    std::string announcement_;

    mutable std::mutex _lock;
    std::optional<std::string> _searchString;
    sigc::connection _delayedSearchTimer;
    std::shared_ptr<Query> _currentQuery;  // the running one
};
