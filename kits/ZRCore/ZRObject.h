#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Weak references without shared ownership: an object derives from ZRObject,
// and every ZRWeakReference to it reads nullptr from the moment its ZRObject
// part is destroyed.
//
// Threads: get() may be called on any thread at any time; it never touches
// the object. The pointer it returns is only as good as the caller's
// knowledge that the object lives on: an object that may be destroyed on
// another thread meanwhile can be gone the instant after get() returns. The
// usual case, objects made, used and destroyed on the main thread, is
// therefore safe; an object reached from another thread must be kept alive
// by its owner for as long as that thread may use it.
//
// Observer interfaces derive `virtual public ZRObject`, so that a class
// conforming to several of them is one ZRObject.

namespace zrcore_detail {

// Shared by an object and the weak references to it; freed by the last of them.
struct WeakControl {
    std::atomic<bool> alive{true};
    std::atomic<std::size_t> references{1};

    void retain() noexcept { references.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
};

}  // namespace zrcore_detail

class ZRObject {
public:
    ZRObject() noexcept = default;

    // A copy is a new object: it starts without weak references, and
    // assignment leaves the references of both sides where they were.
    ZRObject(const ZRObject&) noexcept {}
    ZRObject& operator=(const ZRObject&) noexcept { return *this; }

    virtual ~ZRObject();

protected:
    // Clears every weak reference now, and any made later reads nullptr too.
    // The base destructor runs after the derived ones, so a class whose
    // destructor might reach its observers (a post, a callback) calls this first
    // to keep them from seeing a half-destroyed object.
    void clearWeakReferences() noexcept;

private:
    template <class T>
    friend class ZRWeakReference;

    // Made on first use, so objects nobody refers to weakly pay nothing.
    zrcore_detail::WeakControl* weakControl() const;

    mutable std::atomic<zrcore_detail::WeakControl*> control_{nullptr};
};

template <class T>
class ZRWeakReference {
    static_assert(std::is_base_of_v<ZRObject, T>, "weak references need a ZRObject");

public:
    ZRWeakReference() noexcept = default;

    ZRWeakReference(T* object) : pointer_(object) {
        if (object) {
            control_ = static_cast<const ZRObject*>(object)->weakControl();
        }
    }

    ZRWeakReference(const ZRWeakReference& other) noexcept
        : pointer_(other.pointer_), control_(other.control_) {
        if (control_) {
            control_->retain();
        }
    }

    ZRWeakReference(ZRWeakReference&& other) noexcept
        : pointer_(std::exchange(other.pointer_, nullptr)),
          control_(std::exchange(other.control_, nullptr)) {}

    ZRWeakReference& operator=(ZRWeakReference other) noexcept {
        std::swap(pointer_, other.pointer_);
        std::swap(control_, other.control_);
        return *this;
    }

    ~ZRWeakReference() {
        if (control_) {
            control_->release();
        }
    }

    // The object, or nullptr once it is gone (or for an empty reference).
    T* get() const noexcept {
        return control_ && control_->alive.load(std::memory_order_acquire) ? pointer_ : nullptr;
    }

    explicit operator bool() const noexcept { return get() != nullptr; }

    // True while this refers to that very object; false for nullptr and for a
    // new object that happens to reuse a dead one's address.
    bool refersTo(const T* object) const noexcept { return object && get() == object; }

    void reset() noexcept { *this = ZRWeakReference(); }

private:
    T* pointer_ = nullptr;
    zrcore_detail::WeakControl* control_ = nullptr;
};

// An ordered list of weakly held objects, as observer lists need: a released
// object drops out of the live values by itself, and the entries it leaves
// are compacted away on the next change of the list.
//
// append() keeps duplicates: a list that must hold each object once asks
// index(of) first, or calls appendIfAbsent(). Indexes count live values only,
// in the order of allValues().
//
// Like any container it is for one thread at a time (observer lists live on
// the main thread).
template <class T>
class ZRWeakArray {
public:
    void append(T* object) {
        if (object) {
            compact();
            entries_.emplace_back(object);
        }
    }

    // Returns whether the object was added.
    bool appendIfAbsent(T* object) {
        if (!object || index(object)) {
            return false;
        }
        append(object);
        return true;
    }

    // Removes the first occurrence; returns whether there was one.
    bool remove(const T* object) {
        if (!object) {
            return false;
        }
        compact();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->refersTo(object)) {
                entries_.erase(it);
                return true;
            }
        }
        return false;
    }

    void removeAll() { entries_.clear(); }

    // Position of the first occurrence among the live values.
    std::optional<std::size_t> index(const T* object) const {
        if (!object) {
            return std::nullopt;
        }
        std::size_t position = 0;
        for (const auto& entry : entries_) {
            if (T* value = entry.get()) {
                if (value == object) {
                    return position;
                }
                ++position;
            }
        }
        return std::nullopt;
    }

    bool contains(const T* object) const { return index(object).has_value(); }

    std::size_t count() const {
        std::size_t live = 0;
        for (const auto& entry : entries_) {
            if (entry.get()) {
                ++live;
            }
        }
        return live;
    }

    bool isEmpty() const { return count() == 0; }

    // The live objects now, in order. The pointers stay valid only while none
    // of the objects is destroyed; a fan-out whose calls may destroy other
    // observers uses forEach().
    std::vector<T*> allValues() const {
        std::vector<T*> values;
        values.reserve(entries_.size());
        for (const auto& entry : entries_) {
            if (T* value = entry.get()) {
                values.push_back(value);
            }
        }
        return values;
    }

    // Calls the function with each object that was live when the call began
    // and is still alive when its turn comes. Objects added meanwhile wait for
    // the next call; removing, adding or destroying objects from inside is safe.
    template <class Function>
    void forEach(Function&& function) const {
        std::vector<ZRWeakReference<T>> snapshot;
        snapshot.reserve(entries_.size());
        for (const auto& entry : entries_) {
            if (entry.get()) {
                snapshot.push_back(entry);
            }
        }
        for (const auto& entry : snapshot) {
            if (T* value = entry.get()) {
                function(*value);
            }
        }
    }

private:
    void compact() {
        std::erase_if(entries_, [](const ZRWeakReference<T>& entry) { return entry.get() == nullptr; });
    }

    std::vector<ZRWeakReference<T>> entries_;
};
