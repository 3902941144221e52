/*
 * Delivers named notifications synchronously to registered callbacks. The centre and its tokens
 * meet in a shared State, which holds the list of entries under a mutex; a token refers to it
 * weakly, so it never keeps the list alive. A post copies the matching entries under the lock and
 * calls them after releasing it. Removal sets an entry's flag as well as erasing it from the list,
 * because a running post may still hold the entry in its copy. Entries of dead weak observers are
 * swept out by the next add or post.
 */
#include "ZRCore/NotificationCenter.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRObject.h"

struct NotificationCenter::ObserverToken::Entry {
    Entry(std::string_view name, const void* object, Callback callback, const ZRObject* observer = nullptr)
        : name(name), object(object), callback(std::move(callback)) {
        if (observer) {
            weakObserver.emplace(observer);
        }
    }

    const std::string name;
    const void* const object;
    const Callback callback;
    // Only for observers held weakly.
    std::optional<ZRWeakReference<const ZRObject>> weakObserver;
    std::atomic<bool> removed{false};

    bool matches(const Notification& notification) const {
        return (name.empty() || name == notification.name) && (!object || object == notification.object);
    }

    // Entries added for a token have no weak observer, so for them the flag alone decides. The
    // acquire load pairs with the release stores made on removal.
    bool isGone() const {
        return removed.load(std::memory_order_acquire) || (weakObserver && !weakObserver->get());
    }
};

struct NotificationCenter::ObserverToken::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void add(std::shared_ptr<Entry> entry) {
        // Declared before the lock guard, so it is destroyed after the mutex is released. With the
        // two lines swapped, a callback's captured token could call back into the locked mutex and
        // deadlock.
        std::vector<std::shared_ptr<Entry>> gone;
        std::lock_guard lock(mutex);
        takeGoneLocked(gone);
        entries.push_back(std::move(entry));
    }

    // Moves the entries of removed and dead observers into `gone`, which the
    // caller destroys after unlocking.
    void takeGoneLocked(std::vector<std::shared_ptr<Entry>>& gone) {
        // Stable, because the order of the entries is the order of delivery.
        auto keep =
            std::stable_partition(entries.begin(), entries.end(),
                                  [](const std::shared_ptr<Entry>& entry) { return !entry->isGone(); });
        std::move(keep, entries.end(), std::back_inserter(gone));
        entries.erase(keep, entries.end());
    }

    // The callbacks are destroyed outside the lock: their captures may own
    // tokens of this very centre.
    template <class Predicate>
    void removeIf(Predicate predicate) {
        std::vector<std::shared_ptr<Entry>> removed;
        {
            std::lock_guard lock(mutex);
            // Kept entries move to the front in their old order: removing B from A, B, C gives A,
            // C, B, with keep pointing at B.
            auto keep = std::stable_partition(
                entries.begin(), entries.end(),
                [&](const std::shared_ptr<Entry>& entry) { return !predicate(*entry); });
            for (auto it = keep; it != entries.end(); ++it) {
                (*it)->removed.store(true, std::memory_order_release);
                removed.push_back(std::move(*it));
            }
            entries.erase(keep, entries.end());
        }
    }
};

NotificationCenter::ObserverToken::ObserverToken(std::weak_ptr<State> state, std::shared_ptr<Entry> entry)
    : state_(std::move(state)), entry_(std::move(entry)) {}

NotificationCenter::ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : state_(std::move(other.state_)), entry_(std::move(other.entry_)) {}

NotificationCenter::ObserverToken& NotificationCenter::ObserverToken::operator=(
    ObserverToken&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far before taking over the other one. The self check
        // matters, since remove() would otherwise drop the very entry being assigned.
        remove();
        state_ = std::move(other.state_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

NotificationCenter::ObserverToken::~ObserverToken() {
    remove();
}

void NotificationCenter::ObserverToken::remove() {
    // Taken out of the token first, so a callback that destroys its own token
    // from inside the removal finds nothing more to do.
    std::shared_ptr<Entry> entry = std::move(entry_);
    std::shared_ptr<State> state = state_.lock();
    state_.reset();
    if (!entry) {
        return;
    }
    // Set before the mutex is taken, so a post already going through its copy skips the entry
    // without waiting for the erase. It also marks the entry when the state no longer exists.
    entry->removed.store(true, std::memory_order_release);
    if (state) {
        state->removeIf([&](const Entry& candidate) { return &candidate == entry.get(); });
    }
}

bool NotificationCenter::ObserverToken::isActive() const {
    // False for a default-constructed, moved-from or removed token, and once the centre's state is
    // gone.
    return entry_ && !entry_->removed.load(std::memory_order_acquire) && !state_.expired();
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<ObserverToken::State>()) {}

NotificationCenter::~NotificationCenter() {
    // Tokens that outlive the centre find it gone; their callbacks go now.
    state_->removeIf([](const ObserverToken::Entry&) { return true; });
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();  // tokens may be destroyed during exit
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string_view name, const void* object,
                                                                  Callback callback) {
    auto entry = std::make_shared<ObserverToken::Entry>(name, object, std::move(callback));
    state_->add(entry);
    return ObserverToken(state_, std::move(entry));
}

void NotificationCenter::addObserver(const ZRObject* observer, std::string_view name, const void* object,
                                     Callback callback) {
    if (!observer) {
        return;
    }
    state_->add(std::make_shared<ObserverToken::Entry>(name, object, std::move(callback), observer));
}

void NotificationCenter::removeObserver(const ZRObject* observer) {
    if (!observer) {
        return;
    }
    // Matches only entries added with a weak observer; those held by a token end through that
    // token.
    state_->removeIf([&](const ObserverToken::Entry& entry) {
        return entry.weakObserver && entry.weakObserver->refersTo(observer);
    });
}

void NotificationCenter::removeObserver(const ZRObject* observer, std::string_view name) {
    if (!observer) {
        return;
    }
    state_->removeIf([&](const ObserverToken::Entry& entry) {
        // The name is compared exactly: an empty name removes only the registration made with an
        // empty name, not all of them.
        return entry.weakObserver && entry.weakObserver->refersTo(observer) && entry.name == name;
    });
}

void NotificationCenter::post(std::string_view name, const void* object, Notification::UserInfo userInfo) {
    // The temporary lives until the post returns, so a callback that needs the data later has to
    // copy it.
    post(Notification{std::string(name), object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<ObserverToken::Entry>> snapshot;
    std::vector<std::shared_ptr<ObserverToken::Entry>> gone;
    {
        // Held only while the list is swept and copied. The mutex is not recursive, so a callback
        // that adds, removes or posts would deadlock if it ran under it.
        std::lock_guard lock(state_->mutex);
        state_->takeGoneLocked(gone);
        for (const auto& entry : state_->entries) {
            if (entry->matches(notification) && !entry->isGone()) {
                snapshot.push_back(entry);
            }
        }
    }
    // The snapshot keeps each callback alive while it runs, even when it
    // removes itself.
    for (const auto& entry : snapshot) {
        // Checked again right before each call, since an earlier callback or another thread may
        // have ended this observer after the copy was made.
        if (entry->isGone()) {
            continue;
        }
        try {
            entry->callback(notification);
        } catch (abi::__forced_unwind&) {
            // Thread cancellation in glibc unwinds with this exception; swallowing it in the
            // catch-all below would abort the process.
            throw;
        } catch (const std::exception& error) {
            ZRLog("An observer of " + notification.name + " threw: " + error.what());
        } catch (...) {
            ZRLog("An observer of " + notification.name + " threw a non-standard exception");
        }
    }
}
