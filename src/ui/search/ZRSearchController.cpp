/*
 * Carries a query from the main loop to a worker and its results back. search restarts a timer,
 * _search accepts the text and _searchThreadMethod asks the engines, then posts the outcome to the
 * main queue. The lock guards the accepted text, the timer and the running query, which both
 * threads reach. Cancelling only sets a flag: an engine already searching runs to its end and its
 * results are dropped.
 */
#include "ui/search/ZRSearchController.h"

#include <glibmm/main.h>

#include "VarquineCore/VQAnalytics.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRString.h"

ZRSearchController::ZRSearchController(Gtk::SearchEntry& searchField, Gtk::Spinner& progressIndicator,
                                       EngineProvider engines)
    : searchField_(searchField), progressIndicator_(progressIndicator), engines_(std::move(engines)) {}

ZRSearchController::~ZRSearchController() {
    std::lock_guard lock(_lock);
    _delayedSearchTimer.disconnect();
    if (_currentQuery) {
        _currentQuery->cancelled = true;
    }
}

void ZRSearchController::search() {
    std::lock_guard lock(_lock);
    if (!valid_) {
        return;
    }
    // Each call replaces the pending timer: calls at 0, 200 and 400 ms lead to a single _search at
    // about 900 ms.
    _delayedSearchTimer.disconnect();
    _delayedSearchTimer = Glib::signal_timeout().connect(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->_search();
            }
            // Returning false makes the timer fire once.
            return false;
        },
        kDebounceMilliseconds);
}

void ZRSearchController::_search() {
    std::unique_lock lock(_lock);
    _delayedSearchTimer.disconnect();
    const std::string text = ZRString::trimmingWhitespaceAndNewlines(std::string(searchField_.get_text()));
    // Compares trimmed text, so "cats " after "cats" starts nothing and leaves a running query
    // alone.
    if (_searchString && *_searchString == text) {
        return;
    }
    if (_currentQuery) {
        _currentQuery->cancelled = true;
    }
    _searchString = text;
    if (text.empty()) {
        // The lock is released first because the mutex is not recursive and the delegate may call
        // back into acceptedQuery or search, which take it.
        lock.unlock();
        setSearchResults({});
        return;
    }
    VQAnalytics::reportEvent("lumora.search");
    auto query = std::make_shared<Query>();
    query->text = text;
    DispatchQueue::global().async([weak = weak_from_this(), query] {
        if (auto self = weak.lock()) {
            self->_searchThreadMethod(query);
        }
    });
}

void ZRSearchController::_searchThreadMethod(const std::shared_ptr<Query>& query) {
    std::vector<std::shared_ptr<ZRSearchEngine>> engines;
    {
        std::lock_guard lock(_lock);
        if (query->cancelled) {
            return;
        }
        // From here on _search and invalidate can reach this query to cancel it.
        _currentQuery = query;
        DispatchQueue::main().async(weak_from_this(),
                                    [](ZRSearchController& self) { self.setRunning(true); });
    }
    // The provider and the engines run on the worker without the lock; holding it would block the
    // main thread at the next keystroke.
    engines = engines_();
    std::vector<ZRSearchResultList> lists;
    for (const auto& engine : engines) {
        if (engine && engine->isEnabled()) {
            lists.push_back(engine->search(query->text));
        }
    }
    ZRSearchResultList merged = interlacedArrays(lists);

    std::lock_guard lock(_lock);
    // Checked and posted under one lock, so a query cancelled before this point cannot post its
    // results.
    if (!query->cancelled) {
        DispatchQueue::main().async(weak_from_this(), [merged = std::move(merged)](ZRSearchController& self) {
            self._setSearchResult(merged);
        });
    }
    // A query that a newer one has replaced leaves the spinner alone, since it now belongs to the
    // newer one.
    if (_currentQuery == query) {
        _currentQuery.reset();
        DispatchQueue::main().async(weak_from_this(),
                                    [](ZRSearchController& self) { self.setRunning(false); });
    }
}

void ZRSearchController::invalidate() {
    std::lock_guard lock(_lock);
    // Blocks already waiting in the main queue check this flag when they run, which the cancelled
    // flag alone would not cover.
    valid_ = false;
    delegate_ = nullptr;
    _delayedSearchTimer.disconnect();
    if (_currentQuery) {
        _currentQuery->cancelled = true;
    }
}

void ZRSearchController::_setSearchResult(ZRSearchResultList results) {
    if (!valid_) {
        return;
    }
    // The delegate is called twice, first with an empty list and then with the full one: for 12
    // results it sees 0, then 12.
    setSearchResults({});
    appendSearchResults(results);
    // GTK 4.8 has no announcements: the count becomes the field's description,
    // which screen readers read with it.
    announcement_ = searchResults_.empty()
                        ? Localized("No search results")
                        : ZRString::replacingOccurrences(Localized("%li search results"), "%li",
                                                         std::to_string(searchResults_.size()));
    gtk_accessible_update_property(GTK_ACCESSIBLE(searchField_.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   announcement_.c_str(), -1);
}

void ZRSearchController::setSearchResults(ZRSearchResultList results) {
    searchResults_ = std::move(results);
    if (delegate_) {
        delegate_->searchController(*this, searchResults_);
    }
}

void ZRSearchController::appendSearchResults(const ZRSearchResultList& results) {
    searchResults_.insert(searchResults_.end(), results.begin(), results.end());
    if (delegate_) {
        delegate_->searchController(*this, searchResults_);
    }
}

void ZRSearchController::setRunning(bool running) {
    if (!valid_) {
        return;
    }
    progressIndicator_.set_visible(running);
    progressIndicator_.set_spinning(running);
}

// Empty before the first accepted text; after a cleared field was accepted it holds an empty
// string.
std::optional<std::string> ZRSearchController::acceptedQuery() const {
    std::lock_guard lock(_lock);
    return _searchString;
}

bool ZRSearchController::isRunning() const {
    return progressIndicator_.get_spinning();
}
