/*
 * Keeps a list of results current: awakeFromNib() plans an early refresh and a repeating timer,
 * and both end in _refresh(). That runs fetch_ on the global queue and hands a successful list to
 * the main queue, where received() stores it and tells the delegate.
 */
#include "ui/search/ZRTopDownloadsController.h"

#include <glibmm/main.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRTopDownloads.h"
#include "ZRCore/Dispatch.h"

ZRTopDownloadsController::ZRTopDownloadsController(Fetch fetch)
    : fetch_(fetch ? std::move(fetch) : Fetch(&ZRTopDownloads::fetch)) {}

ZRTopDownloadsController::~ZRTopDownloadsController() {
    refreshTimer_.disconnect();
}

bool ZRTopDownloadsController::isFeatureEnabled() {
    return !ZRPreferences::shared().get(ZRCorePreferences::disableTopDownloadsButton);
}

void ZRTopDownloadsController::awakeFromNib(unsigned refreshIntervalMilliseconds) {
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(kFirstRefreshDelay), weak_from_this(),
                                     [](ZRTopDownloadsController& self) { self._refresh(); });
    // A second call replaces the running timer instead of adding another.
    refreshTimer_.disconnect();
    refreshTimer_ = Glib::signal_timeout().connect(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->_refresh();
            }
            return true;
        },
        refreshIntervalMilliseconds);
}

void ZRTopDownloadsController::_refresh() {
    if (!isFeatureEnabled()) {
        if (delegate_) {
            delegate_->topDownloadsController(*this, {});
        }
        return;
    }
    // The worker holds its own copy of fetch_ and a weak reference, so the controller may be
    // destroyed while the fetch runs.
    DispatchQueue::global().async([weak = weak_from_this(), fetch = fetch_] {
        auto results = fetch();
        // A failed fetch leaves results_ unchanged and the delegate uncalled.
        if (!results) {
            return;
        }
        DispatchQueue::main().async(weak, [results = std::move(*results)](ZRTopDownloadsController& self) {
            self.received(results);
        });
    });
}

void ZRTopDownloadsController::received(ZRSearchResultList results) {
    // The switch may have gone off while the list was on its way.
    if (!isFeatureEnabled()) {
        return;
    }
    results_ = std::move(results);
    if (delegate_) {
        delegate_->topDownloadsController(*this, results_);
    }
}
