#pragma once

#include "ZRCore/ZRPreferences.h"

#include <optional>
#include <string_view>
#include <type_traits>

// A typed setting that a layer adds to the store: its defaults key and its
// default. Kits and the application declare their "properties on
// ZRPreferences" as constants of this type, and read and write them with
// ZRPreferences::shared().get(key) / set(key, value); a report table can point
// at them as it would at key paths.
//
// A stored value of the wrong shape counts as absent (the default is read).
// For ZRPreferenceKey<std::optional<T>> absence is the value nullopt, and
// setting nullopt removes the stored value.
template <class T>
struct ZRPreferenceKey {
    using Value = T;
    std::string_view key;
    T defaultValue{};
};

template <class T>
struct ZRPreferenceKeyTraits {
    static T read(const ZRPreferences& preferences, const ZRPreferenceKey<T>& key) {
        if (auto value = preferences.decodeQuietlyForKey<T>(key.key)) {
            return *value;
        }
        return key.defaultValue;
    }
    static void write(ZRPreferences& preferences, const ZRPreferenceKey<T>& key, const T& value) {
        preferences.set(key.key, PropertyListCoding<T>::encode(value));
    }
};

template <class T>
struct ZRPreferenceKeyTraits<std::optional<T>> {
    static std::optional<T> read(const ZRPreferences& preferences,
                                 const ZRPreferenceKey<std::optional<T>>& key) {
        if (auto value = preferences.decodeQuietlyForKey<T>(key.key)) {
            return value;
        }
        return key.defaultValue;
    }
    static void write(ZRPreferences& preferences, const ZRPreferenceKey<std::optional<T>>& key,
                      const std::optional<T>& value) {
        if (value) {
            preferences.set(key.key, PropertyListCoding<T>::encode(*value));
        } else {
            preferences.removeValue(key.key);
        }
    }
};

template <class T>
T ZRPreferences::get(const ZRPreferenceKey<T>& key) const {
    return ZRPreferenceKeyTraits<T>::read(*this, key);
}

template <class T>
void ZRPreferences::set(const ZRPreferenceKey<T>& key, const std::type_identity_t<T>& value) {
    ZRPreferenceKeyTraits<T>::write(*this, key, value);
}
