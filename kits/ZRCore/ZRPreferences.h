#pragma once

#include "ZRCore/PropertyList.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class ZRPreferences;
template <class T>
struct ZRPreferenceKey;

// Something that can describe the preferences for a support report. The
// application installs one on ZRPreferences::shared(); the report reads
// dictionaryRepresentation() when it is composed.
class ZRReflectablePreferences {
public:
    // One setting of a report table: its name in the report, its defaults key,
    // its type and its default. Without a default the setting may be unset.
    struct Option {
        std::string name;
        std::string key;
        PropertyList::Type type;
        std::optional<PropertyList> defaultValue;

        // The current value when it has the option's type (an integer serves
        // for a real), else the default, else the text "nil".
        PropertyList value(const ZRPreferences& preferences) const;
        // Equal to the default; for an option without one, unset.
        bool isDefault(const ZRPreferences& preferences) const;
    };

    virtual ~ZRReflectablePreferences() = default;
    virtual PropertyList::Dictionary dictionaryRepresentation() const = 0;

    // Each option's name with its value, in the table's order.
    static PropertyList::Dictionary dictionaryRepresentation(const std::vector<Option>& options,
                                                             const ZRPreferences& preferences);
};

// The user's settings: one XML property list,
// $XDG_CONFIG_HOME/lumora/com.quenbright.Lumora.plist, read on first use and
// written atomically (mode 0600) by synchronize(), by perform(), and a moment
// after any change that is not followed by either.
//
// A file that cannot be read or parsed is renamed to
// "com.quenbright.Lumora.plist.corrupt-<UTC time>" (never replacing an
// earlier one), the fact is logged and the preferences start empty. When it
// cannot even be renamed, nothing is written over it.
//
// Reads return the stored value, else the registered default, else the
// default given to the call; a stored value of another type counts as absent.
// Every member may be called from any thread.
class ZRPreferences {
public:
    static constexpr std::string_view kFileName = "com.quenbright.Lumora.plist";

    static ZRPreferences& shared();

    // Forgets the loaded values, unsaved changes, registered defaults and the
    // reflectable preferences of the shared store, as a new launch would: the
    // next use reads the file again from wherever XDG_CONFIG_HOME points then.
    // Observers stay registered.
    static void resetSharedForTesting();

    // A store over another file; `location` is asked each time the file is read or written.
    explicit ZRPreferences(std::function<std::filesystem::path()> location);
    ~ZRPreferences();
    ZRPreferences(const ZRPreferences&) = delete;
    ZRPreferences& operator=(const ZRPreferences&) = delete;

    // $XDG_CONFIG_HOME/lumora/com.quenbright.Lumora.plist, resolved now.
    static std::filesystem::path defaultFilePath();
    std::filesystem::path filePath() const;

    bool boolean(std::string_view key, bool defaultValue = false) const;
    std::int64_t integer(std::string_view key, std::int64_t defaultValue = 0) const;
    double real(std::string_view key, double defaultValue = 0) const;  // an integer serves too
    std::string string(std::string_view key, std::string defaultValue = {}) const;
    std::optional<PropertyList> value(std::string_view key) const;

    // Enumerations by raw value (see ZRRawRepresentable); a stored raw value
    // that names no case counts as absent.
    template <class E>
    requires std::is_enum_v<E> std::optional<E> rawRepresentable(std::string_view key)
    const { return decodeQuietly<E>(key); }
    template <class E>
    requires std::is_enum_v<E> E rawRepresentable(std::string_view key, E defaultValue)
    const { return rawRepresentable<E>(key).value_or(defaultValue); }

    // Stores a value as a property list (PropertyListCoding<T>).
    template <class T>
    void encode(const T& value, std::string_view key) {
        set(key, PropertyListCoding<T>::encode(value));
    }
    // The decoded value; nothing when absent, and nothing (with a log line)
    // when the stored value does not decode.
    template <class T>
    std::optional<T> decode(std::string_view key) const;

    // Throws PropertyList::Error for a value that cannot be stored (a string
    // or key holding NUL, nesting too deep). Observers hear of real changes only.
    void set(std::string_view key, PropertyList value);
    template <class E>
    requires std::is_enum_v<E>
    void set(std::string_view key, E value) { set(key, PropertyListCoding<E>::encode(value)); }
    void removeValue(std::string_view key);

    // Typed settings (ZRCore/ZRPreferenceKey.h).
    template <class T>
    T get(const ZRPreferenceKey<T>& key) const;
    template <class T>
    void set(const ZRPreferenceKey<T>& key, const std::type_identity_t<T>& value);

    // The decoded value, or nothing when absent or of another shape; no log line.
    template <class T>
    std::optional<T> decodeQuietlyForKey(std::string_view key) const {
        return decodeQuietly<T>(key);
    }

    // Values read when a key holds nothing; merged with earlier ones, never written.
    void registerDefaults(const std::map<std::string, PropertyList>& defaults);

    // Runs the changes, then writes the file when asked to. The changes are not
    // isolated from other threads' changes.
    void perform(const std::function<void(ZRPreferences&)>& changes, bool andSynchronize = true);

    // Writes the file when something changed since it was read or last
    // written. False (and a log line) when it could not be written.
    bool synchronize();

    using Observer = std::function<void(const std::string& key)>;

    // Keeps an observer registered while it lives. Destroying it waits for a
    // call of the observer in progress on another thread.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        ~Observation();
        void cancel();

    private:
        friend class ZRPreferences;
        struct Entry;
        Observation(std::weak_ptr<void> state, std::shared_ptr<Entry> entry);
        std::weak_ptr<void> _state;
        std::shared_ptr<Entry> _entry;
    };

    // Calls the observer after the value of the key changed (any key when the
    // key is empty), on the thread that changed it, with no lock held.
    [[nodiscard]] Observation observe(std::string key, Observer observer);

    void setReflectablePreferences(std::shared_ptr<const ZRReflectablePreferences> reflectable);
    std::shared_ptr<const ZRReflectablePreferences> reflectablePreferences() const;

private:
    struct State;

    template <class T>
    std::optional<T> decodeQuietly(std::string_view key) const;
    static void logDecodingFailure(std::string_view key, const char* reason);
    // Runs `use` on the stored value (else the registered default) in place,
    // under the store's lock: typed reads on hot paths copy no value. False
    // when there is neither. `use` must not call the store.
    bool withValue(std::string_view key, const std::function<void(const PropertyList&)>& use) const;

    std::shared_ptr<State> _state;
};

template <class T>
std::optional<T> ZRPreferences::decode(std::string_view key) const {
    std::optional<T> decoded;
    std::optional<std::string> failure;
    withValue(key, [&decoded, &failure](const PropertyList& stored) {
        try {
            decoded = PropertyListCoding<T>::decode(stored);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    if (failure) {
        logDecodingFailure(key, failure->c_str());  // the lock is not held here
    }
    return decoded;
}

template <class T>
std::optional<T> ZRPreferences::decodeQuietly(std::string_view key) const {
    std::optional<T> decoded;
    withValue(key, [&decoded](const PropertyList& stored) {
        try {
            decoded = PropertyListCoding<T>::decode(stored);
        } catch (const PropertyList::Error&) {
        }
    });
    return decoded;
}
