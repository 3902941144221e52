/*
 * Holds settings in memory as a map read on first use from a property-list file, with registered
 * defaults beneath it, and writes changes back to that file. Reads take the state's mutex and fall
 * from the stored value to the registered default to the caller's own. A change updates the map
 * under the mutex, books a delayed write on the main queue, then calls the observers with the
 * mutex released. Where writeMutex and mutex are both needed, writeMutex is taken first. Observers
 * have a separate list lock and a lock per entry, so they may read and change settings while they
 * run.
 */
#include "ZRCore/ZRPreferences.h"

#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

namespace fs = std::filesystem;

using Values = std::map<std::string, PropertyList, std::less<>>;

// A change that the file formats could not carry must fail at once, not at
// the next write.
void checkStorable(const PropertyList& value, int depth = 0) {
    // The value handed to set() is depth 0, so a string in an array in a dictionary is checked at
    // depth 2. Stopping here also bounds this function's own recursion.
    if (depth > PropertyList::kMaximumDepth) {
        throw PropertyList::Error("A preference value is nested too deep.");
    }
    switch (value.type()) {
        case PropertyList::Type::dictionary:
            for (const auto& [key, item] : value.asDictionary()) {
                // This covers the keys inside a value; the top-level key is checked by set().
                if (key.find('\0') != std::string::npos) {
                    throw PropertyList::Error("A preference key cannot hold a NUL character.");
                }
                checkStorable(item, depth + 1);
            }
            break;
        case PropertyList::Type::array:
            for (const auto& item : value.asArray()) {
                checkStorable(item, depth + 1);
            }
            break;
        case PropertyList::Type::string:
            if (value.asString().find('\0') != std::string::npos) {
                throw PropertyList::Error("A preference value cannot hold a NUL character.");
            }
            break;
        default:
            break;
    }
}

}  // namespace

// One registration, shared by the observer list, the Observation handle and any notification under
// way, so it outlives a cancel() made in the middle of a call. An empty key matches every change.
// callMutex also guards active, and it is recursive so that an observer can cancel itself or
// change the setting it watches on the same thread.
struct ZRPreferences::Observation::Entry {
    std::string key;
    Observer observer;
    std::recursive_mutex callMutex;  // held while the observer runs
    bool active = true;
};

// Everything behind a ZRPreferences, held by shared_ptr so that delayed writes and Observation
// handles can refer to it weakly. The fields from values to reflectable are guarded by mutex, and
// observers by observersMutex.
struct ZRPreferences::State : std::enable_shared_from_this<State> {
    explicit State(std::function<fs::path()> location) : location(std::move(location)) {}

    // Asked again at each load and each write, so a different answer later moves the file. It is
    // called under mutex while loading, so it must not use these preferences.
    const std::function<fs::path()> location;

    mutable std::mutex mutex;
    std::optional<Values> values;  // empty until the file is read
    // Never written to the file, so defaults have to be registered again in each run.
    Values defaults;
    bool dirty = false;
    bool writable = true;
    bool reportedUnwritable = false;
    bool synchronizeScheduled = false;
    // Counts changes, so that a write can tell whether the values moved on while it was busy.
    std::uint64_t generation = 0;
    std::shared_ptr<const ZRReflectablePreferences> reflectable;

    std::mutex writeMutex;  // one write at a time, in order

    std::mutex observersMutex;
    std::vector<std::shared_ptr<Observation::Entry>> observers;

    // Call with mutex held; the reference is good only while it stays held. The first access does
    // the file reading under that lock.
    Values& loaded() {
        if (!values) {
            load();
        }
        return *values;
    }

    void load() {
        const fs::path path = location();
        std::string contents;
        try {
            contents = ZRFileUtilities::readFile(path);
        } catch (const ZRFileUtilities::Error& error) {
            if (error.code() == std::errc::no_such_file_or_directory ||
                error.code() == std::errc::not_a_directory) {
                // No file yet is the normal first start: an empty map counts as loaded, so the
                // disk is not tried again, and writing stays allowed.
                values.emplace();
                return;
            }
            setAside(path, std::strerror(error.code().value()));
            return;
        }
        try {
            const PropertyList list = PropertyList::fromData(contents);
            if (!list.isDictionary()) {
                throw PropertyList::Error("It holds " + std::string(PropertyList::name(list.type())) +
                                          " instead of a dictionary.");
            }
            // Filled separately and moved in only when complete, so a failed parse never leaves
            // half of the file's values in place.
            Values read;
            for (const auto& [key, value] : list.asDictionary()) {
                read.insert_or_assign(key, value);
            }
            values = std::move(read);
        } catch (const PropertyList::Error& error) {
            setAside(path, error.what());
        }
    }

    void setAside(const fs::path& path, const std::string& reason) {
        // Set before anything can fail, so loaded() has a map to return whichever way the move
        // goes. dirty stays false, so the empty map alone does not cause a write.
        values.emplace();
        try {
            const fs::path target = ZRFileUtilities::keepAside(path);
            ZRLog("The preferences file " + path.string() + " could not be read (" + reason +
                  "). It was kept as " + target.filename().string() + " and the preferences start empty.");
        } catch (const ZRFileUtilities::Error& error) {
            // The unreadable file is still at its path, so synchronize() refuses to write for as
            // long as this is false. Changes then live in memory only.
            writable = false;
            ZRLog("The preferences file " + path.string() + " could not be read (" + reason +
                  ") and could not be moved aside (" + error.code().message() +
                  "). The preferences start empty and will not be written over it.");
        }
    }

    // Under the lock.
    void noteChange() {
        dirty = true;
        ++generation;
        // One delayed write serves a burst: twenty changes within the second raise generation by
        // 20 but book a single synchronize().
        if (!synchronizeScheduled) {
            synchronizeScheduled = true;
            // The state is passed weakly, so a waiting write does not keep it alive after its
            // ZRPreferences is gone.
            DispatchQueue::main().asyncAfter(DispatchTime::seconds(1.0), weak_from_this(), [](State& state) {
                {
                    // Cleared before the write starts, so that a change arriving during the write
                    // books another one instead of relying on a snapshot already taken.
                    std::lock_guard lock(state.mutex);
                    state.synchronizeScheduled = false;
                }
                state.synchronize();
            });
        }
    }

    // Writes the current values and returns true on success or when there was nothing to write.
    // Call without mutex held, since it is taken here twice, before and after the slow part.
    bool synchronize() {
        std::lock_guard writeLock(writeMutex);
        Values snapshot;
        std::uint64_t written;
        {
            std::lock_guard lock(mutex);
            if (!values || !dirty) {
                return true;
            }
            if (!writable) {
                // Logged once, although every later change leads to another refused attempt.
                if (!reportedUnwritable) {
                    reportedUnwritable = true;
                    ZRLog("The preferences are not saved: the unreadable file is still in the way.");
                }
                return false;
            }
            // Copied so that encoding and disk access run without mutex, and readers and writers
            // are not held up by them.
            snapshot = *values;
            written = generation;
        }
        const fs::path path = location();
        try {
            PropertyList::Dictionary dictionary;
            for (auto& [key, value] : snapshot) {
                dictionary.set(key, std::move(value));
            }
            const std::string xml = PropertyList(std::move(dictionary)).toXML();
            ZRFileUtilities::createDirectories(path.parent_path(), 0700);
            ZRFileUtilities::writeFileAtomically(path, xml, 0600);
        } catch (const std::exception& error) {
            // dirty stays true here, so the next change or explicit synchronize() tries again; no
            // retry is booked by the failure itself.
            ZRLog(std::string("Failed to write the preferences: ") + error.what());
            return false;
        }
        std::lock_guard lock(mutex);
        // If generation was 7 at the snapshot and a set() during the write made it 8, the file
        // lacks that change and dirty must stay true for the next write.
        if (generation == written) {
            dirty = false;
        }
        return true;
    }

    // Calls the matching observers in the order they were registered. The list is copied first, so
    // they can add or cancel observers without disturbing the loop; one added meanwhile is not
    // called for this change. Must be called without mutex held, or an observer reading a setting
    // would deadlock.
    void notify(const std::string& key) {
        std::vector<std::shared_ptr<Observation::Entry>> targets;
        {
            std::lock_guard lock(observersMutex);
            for (const auto& entry : observers) {
                if (entry->key.empty() || entry->key == key) {
                    targets.push_back(entry);
                }
            }
        }
        for (const auto& entry : targets) {
            std::lock_guard call(entry->callMutex);
            // An entry copied into targets may have been cancelled since, by another thread or by
            // an earlier observer in this loop.
            if (entry->active) {
                entry->observer(key);
            }
        }
    }

    void removeObserver(const std::shared_ptr<Observation::Entry>& entry) {
        std::lock_guard lock(observersMutex);
        std::erase(observers, entry);
    }

    // The stored value, else the registered default; null for neither. Under the lock.
    const PropertyList* find(std::string_view key) {
        const Values& stored = loaded();
        if (auto found = stored.find(key); found != stored.end()) {
            return &found->second;
        }
        if (auto found = defaults.find(key); found != defaults.end()) {
            return &found->second;
        }
        return nullptr;
    }

    // Like find(), but passes over values that `read` does not accept.
    template <class T, class Read>
    T read(std::string_view key, T defaultValue, Read read) {
        // A value of the wrong type is skipped at each level. With a string stored under a key
        // whose registered default is true, boolean(key, false) returns true, while value(key)
        // returns the string.
        std::lock_guard lock(mutex);
        const Values& stored = loaded();
        if (auto found = stored.find(key); found != stored.end()) {
            if (auto value = read(found->second)) {
                return *value;
            }
        }
        if (auto found = defaults.find(key); found != defaults.end()) {
            if (auto value = read(found->second)) {
                return *value;
            }
        }
        return defaultValue;
    }
};

// ---- ZRReflectablePreferences ----

PropertyList ZRReflectablePreferences::Option::value(const ZRPreferences& preferences) const {
    if (auto current = preferences.value(key)) {
        if (current->type() == type) {
            return *current;
        }
        // A whole number stored for a real option is still usable: integer 4 is reported as real
        // 4.0.
        if (type == PropertyList::Type::real && current->isInteger()) {
            return current->asReal();
        }
    }
    return defaultValue ? *defaultValue : PropertyList("nil");
}

bool ZRReflectablePreferences::Option::isDefault(const ZRPreferences& preferences) const {
    // With no default to compare against, the option counts as unchanged until a value of exactly
    // its type is found.
    if (!defaultValue) {
        const auto current = preferences.value(key);
        return !current || current->type() != type;
    }
    return value(preferences) == *defaultValue;
}

// Each option is read under its own lock, so a change made by another thread midway can show up in
// the later options only.
PropertyList::Dictionary ZRReflectablePreferences::dictionaryRepresentation(
    const std::vector<Option>& options, const ZRPreferences& preferences) {
    PropertyList::Dictionary dictionary;
    for (const auto& option : options) {
        dictionary.set(option.name, option.value(preferences));
    }
    return dictionary;
}

// ---- ZRPreferences ----

ZRPreferences& ZRPreferences::shared() {
    // Never destroyed: engine threads may still read while the program exits.
    static auto* preferences = new ZRPreferences(&ZRPreferences::defaultFilePath);
    return *preferences;
}

// Puts the shared state back to unread, so the next access loads the file again. Unsaved changes
// are dropped; observers stay registered. Holding writeMutex first waits for a write in progress.
// A delayed write still pending does no harm, as it finds nothing dirty.
void ZRPreferences::resetSharedForTesting() {
    State& state = *shared()._state;
    std::lock_guard writeLock(state.writeMutex);
    std::lock_guard lock(state.mutex);
    state.values.reset();
    state.defaults.clear();
    state.dirty = false;
    state.writable = true;
    state.reportedUnwritable = false;
    state.reflectable.reset();
}

ZRPreferences::ZRPreferences(std::function<fs::path()> location)
    : _state(std::make_shared<State>(std::move(location))) {}

// Does not write. Changes still waiting for the delayed write are lost unless synchronize() is
// called before.
ZRPreferences::~ZRPreferences() = default;

fs::path ZRPreferences::defaultFilePath() {
    return ZRFileUtilities::configDirectory() / "lumora" / kFileName;
}

fs::path ZRPreferences::filePath() const {
    return _state->location();
}

bool ZRPreferences::boolean(std::string_view key, bool defaultValue) const {
    return _state->read(key, defaultValue, [](const PropertyList& value) -> std::optional<bool> {
        if (const bool* flag = value.getIf<bool>()) {
            return *flag;
        }
        return std::nullopt;
    });
}

std::int64_t ZRPreferences::integer(std::string_view key, std::int64_t defaultValue) const {
    return _state->read(key, defaultValue, [](const PropertyList& value) -> std::optional<std::int64_t> {
        // Strict, unlike real(): a stored real 2.0 is not taken as 2 but passed over for the
        // default.
        if (const auto* number = value.getIf<std::int64_t>()) {
            return *number;
        }
        return std::nullopt;
    });
}

double ZRPreferences::real(std::string_view key, double defaultValue) const {
    return _state->read(key, defaultValue, [](const PropertyList& value) -> std::optional<double> {
        if (value.isReal() || value.isInteger()) {
            return value.asReal();
        }
        return std::nullopt;
    });
}

std::string ZRPreferences::string(std::string_view key, std::string defaultValue) const {
    return _state->read(key, std::move(defaultValue),
                        [](const PropertyList& value) -> std::optional<std::string> {
                            if (const auto* text = value.getIf<std::string>()) {
                                return *text;
                            }
                            return std::nullopt;
                        });
}

std::optional<PropertyList> ZRPreferences::value(std::string_view key) const {
    std::lock_guard lock(_state->mutex);
    if (const PropertyList* found = _state->find(key)) {
        return *found;
    }
    return std::nullopt;
}

// Lends the value in place instead of copying it as value() does. The callback runs with mutex
// held, so it must not call these preferences again or keep the reference.
bool ZRPreferences::withValue(std::string_view key,
                              const std::function<void(const PropertyList&)>& use) const {
    std::lock_guard lock(_state->mutex);
    if (const PropertyList* found = _state->find(key)) {
        use(*found);
        return true;
    }
    return false;
}

void ZRPreferences::set(std::string_view key, PropertyList value) {
    if (key.find('\0') != std::string_view::npos) {
        throw PropertyList::Error("A preference key cannot hold a NUL character.");
    }
    // Checked before the lock and before any change, so a rejected value leaves the store as it
    // was and notifies nobody.
    checkStorable(value);
    {
        std::lock_guard lock(_state->mutex);
        Values& stored = _state->loaded();
        auto found = stored.find(key);
        if (found != stored.end()) {
            // Setting the same value again neither books a write nor calls observers. The
            // comparison is with the stored value only, so a value equal to the registered default
            // is still stored.
            if (found->second == value) {
                return;
            }
            found->second = std::move(value);
        } else {
            stored.emplace(std::string(key), std::move(value));
        }
        _state->noteChange();
    }
    _state->notify(std::string(key));
}

// Removing an absent key does nothing. Otherwise observers are called, and one that reads the key
// then gets the registered default if there is one.
void ZRPreferences::removeValue(std::string_view key) {
    {
        std::lock_guard lock(_state->mutex);
        Values& stored = _state->loaded();
        auto found = stored.find(key);
        if (found == stored.end()) {
            return;
        }
        stored.erase(found);
        _state->noteChange();
    }
    _state->notify(std::string(key));
}

void ZRPreferences::registerDefaults(const std::map<std::string, PropertyList>& defaults) {
    // All values are checked before the first is taken over, so a throw registers none of them.
    // Registering a key again replaces its default; observers are not told.
    for (const auto& [key, value] : defaults) {
        checkStorable(value);
    }
    std::lock_guard lock(_state->mutex);
    for (const auto& [key, value] : defaults) {
        _state->defaults.insert_or_assign(key, value);
    }
}

// Not a transaction: each change takes effect and notifies at once. If changes throws, those
// already made stay and the immediate write is skipped. The result of synchronize() is dropped
// here, though a failure is logged.
void ZRPreferences::perform(const std::function<void(ZRPreferences&)>& changes, bool andSynchronize) {
    changes(*this);
    if (andSynchronize) {
        synchronize();
    }
}

bool ZRPreferences::synchronize() {
    return _state->synchronize();
}

// The observer stays registered only as long as the returned Observation lives, so a discarded
// result cancels at once. The handle holds the state weakly and may outlive the preferences.
ZRPreferences::Observation ZRPreferences::observe(std::string key, Observer observer) {
    auto entry = std::make_shared<Observation::Entry>();
    entry->key = std::move(key);
    entry->observer = std::move(observer);
    {
        std::lock_guard lock(_state->observersMutex);
        _state->observers.push_back(entry);
    }
    return Observation(std::weak_ptr<void>(std::static_pointer_cast<void>(_state)), std::move(entry));
}

void ZRPreferences::setReflectablePreferences(std::shared_ptr<const ZRReflectablePreferences> reflectable) {
    std::lock_guard lock(_state->mutex);
    _state->reflectable = std::move(reflectable);
}

std::shared_ptr<const ZRReflectablePreferences> ZRPreferences::reflectablePreferences() const {
    std::lock_guard lock(_state->mutex);
    return _state->reflectable;
}

// Logs the key and the reason but not the value.
void ZRPreferences::logDecodingFailure(std::string_view key, const char* reason) {
    ZRLog("The stored value of \"" + std::string(key) + "\" could not be decoded: " + reason);
}

// ---- Observation ----

ZRPreferences::Observation::Observation(std::weak_ptr<void> state, std::shared_ptr<Entry> entry)
    : _state(std::move(state)), _entry(std::move(entry)) {}

ZRPreferences::Observation::Observation(Observation&& other) noexcept
    : _state(std::move(other._state)), _entry(std::move(other._entry)) {}

// The registration held so far is cancelled before the other is taken over. The moved-from handle
// is left without an entry, so its own cancel() does nothing.
ZRPreferences::Observation& ZRPreferences::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        cancel();
        _state = std::move(other._state);
        _entry = std::move(other._entry);
    }
    return *this;
}

ZRPreferences::Observation::~Observation() {
    cancel();
}

// Once this returns, the observer will not be started again. If it is running on another thread,
// this waits for it, so the caller must not hold a lock that the observer needs. Calling it twice
// is harmless.
void ZRPreferences::Observation::cancel() {
    if (!_entry) {
        return;
    }
    {
        std::lock_guard call(_entry->callMutex);
        _entry->active = false;
    }
    // Fails when the preferences are already gone, and then there is no list left to remove the
    // entry from.
    if (auto state = _state.lock()) {
        std::static_pointer_cast<State>(state)->removeObserver(_entry);
    }
    _entry.reset();
    _state.reset();
}
