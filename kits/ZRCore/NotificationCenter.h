#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class ZRObject;

// What a post carries. The object is the sender's identity only: the centre
// never looks at what it points to, and observers compare it with the sender
// they know.
struct Notification {
    using UserInfo = std::map<std::string, std::any>;

    std::string name;
    const void* object = nullptr;
    UserInfo userInfo;

    // The entry under the key when it holds a T, else nullptr.
    template <class T>
    const T* value(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

// Posts go by name (the given raw values, "ZRQueueOrderingDidChange") to the
// observers of that name, synchronously on the posting thread, in the order
// the observers were added. An observer with an empty name hears every name;
// one with an object hears only posts from that object.
//
// A post is delivered to the observers there were when it began: one added
// during it waits for the next post, one removed during it and not yet called
// is not called. Observers may add, remove and post from inside a callback.
// An exception escaping a callback is logged through ZRLog and the post goes
// on to the next observer.
//
// Threads: adding, removing and posting are safe from any thread. Removal
// stops the calls of posts that start afterwards and of posts running on the
// removing thread; a post running on another thread at that moment may still
// be inside the callback, so an observer reached by posts from other threads
// keeps what its callback uses alive (most posts and observers live on the
// main thread, where this cannot happen).
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // Removes its observer when destroyed or when remove() is called.
    class ObserverToken {
    public:
        ObserverToken() = default;
        ObserverToken(ObserverToken&& other) noexcept;
        ObserverToken& operator=(ObserverToken&& other) noexcept;
        ObserverToken(const ObserverToken&) = delete;
        ObserverToken& operator=(const ObserverToken&) = delete;
        ~ObserverToken();

        void remove();
        bool isActive() const;

    private:
        friend class NotificationCenter;
        struct Entry;
        struct State;
        ObserverToken(std::weak_ptr<State> state, std::shared_ptr<Entry> entry);

        std::weak_ptr<State> state_;
        std::shared_ptr<Entry> entry_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Lives to the end of the process.
    static NotificationCenter& defaultCenter();

    [[nodiscard]] ObserverToken addObserver(std::string_view name, const void* object, Callback callback);

    // Observes for as long as the observer lives, with no token: a dead
    // observer is skipped and forgotten. removeObserver() ends it earlier.
    void addObserver(const ZRObject* observer, std::string_view name, const void* object, Callback callback);

    // Removes what addObserver(observer, ...) added: all of it, or that name's.
    void removeObserver(const ZRObject* observer);
    void removeObserver(const ZRObject* observer, std::string_view name);

    void post(std::string_view name, const void* object = nullptr, Notification::UserInfo userInfo = {});
    void post(const Notification& notification);

private:
    std::shared_ptr<ObserverToken::State> state_;
};
