#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <optional>

#include "LumoraCore/ZRSearchResult.h"

class ZRTopDownloadsController;

class ZRTopDownloadsControllerDelegate {
public:
    virtual ~ZRTopDownloadsControllerDelegate() = default;
    virtual void topDownloadsController(ZRTopDownloadsController& controller,
                                        const ZRSearchResultList& results) = 0;
};

// The list of the links that users download most, fetched from the maker's
// statistics service shortly after the popover loads and then every hour.
// While "Enable Top Downloads Feature" is off nothing is fetched and every
// refresh answers with an empty list. Made with std::make_shared; main
// thread, except the fetch.
class ZRTopDownloadsController : public std::enable_shared_from_this<ZRTopDownloadsController> {
public:
    using Fetch = std::function<std::optional<ZRSearchResultList>()>;

    static constexpr double kFirstRefreshDelay = 0.5;
    static constexpr unsigned kRefreshIntervalSeconds = 3600;

    explicit ZRTopDownloadsController(Fetch fetch = {});
    ~ZRTopDownloadsController();
    ZRTopDownloadsController(const ZRTopDownloadsController&) = delete;
    ZRTopDownloadsController& operator=(const ZRTopDownloadsController&) = delete;

    ZRTopDownloadsControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(ZRTopDownloadsControllerDelegate* delegate) { delegate_ = delegate; }

    // The last list fetched successfully.
    const ZRSearchResultList& results() const { return results_; }

    // Schedules the first refresh and the hourly one (or one at the interval given).
    void awakeFromNib(unsigned refreshIntervalMilliseconds = kRefreshIntervalSeconds * 1000);
    void _refresh();

    static bool isFeatureEnabled();

private:
    void received(ZRSearchResultList results);

    Fetch fetch_;
    ZRTopDownloadsControllerDelegate* delegate_ = nullptr;
    ZRSearchResultList results_;
    sigc::connection refreshTimer_;
};
