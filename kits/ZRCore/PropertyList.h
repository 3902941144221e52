#pragma once

#include <sys/types.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class PropertyList;

// The dictionary of a property list. Keys keep the order in which they were
// added (a file's own order when read); setting an existing key replaces its
// value in place. Two dictionaries are equal when they hold the same pairs in
// any order.
class PropertyListDictionary {
public:
    using value_type = std::pair<std::string, PropertyList>;
    using const_iterator = std::vector<value_type>::const_iterator;

    PropertyListDictionary() = default;
    PropertyListDictionary(std::initializer_list<value_type> entries);

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const_iterator begin() const noexcept { return _entries.begin(); }
    const_iterator end() const noexcept { return _entries.end(); }

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const PropertyList* find(std::string_view key) const;
    PropertyList* find(std::string_view key);
    // Throws PropertyList::Error naming the key when it is missing.
    const PropertyList& at(std::string_view key) const;

    void set(std::string key, PropertyList value);
    bool remove(std::string_view key);
    std::vector<std::string> keys() const;

    friend bool operator==(const PropertyListDictionary& a, const PropertyListDictionary& b);

private:
    std::vector<value_type> _entries;
};

// A property-list value: a tree of dictionaries and arrays over strings,
// integers (64-bit signed), reals, booleans, data and dates. Reads and writes
// the XML and binary formats through libplist.
class PropertyList {
public:
    // Malformed input, a value of another type than asked for, a missing key,
    // or a value that the formats cannot hold.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    enum class Type { dictionary, array, string, integer, real, boolean, data, date };
    enum class Format { xml, binary };

    using Dictionary = PropertyListDictionary;
    using Array = std::vector<PropertyList>;
    using Data = std::vector<std::uint8_t>;
    using Date = std::chrono::system_clock::time_point;

    // Nesting deeper than this is refused when reading and writing.
    static constexpr int kMaximumDepth = 512;

    PropertyList();  // an empty dictionary
    PropertyList(Dictionary value);
    PropertyList(Array value);
    PropertyList(std::string value);
    PropertyList(std::string_view value);
    PropertyList(const char* value);
    PropertyList(bool value);
    PropertyList(double value);
    PropertyList(Data value);
    PropertyList(Date value);
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) PropertyList(T value)
        : _value(std::in_place_type<std::int64_t>, checkedInteger(value)) {}

    Type type() const noexcept { return static_cast<Type>(_value.index()); }
    static std::string_view name(Type type);

    bool isDictionary() const noexcept { return type() == Type::dictionary; }
    bool isArray() const noexcept { return type() == Type::array; }
    bool isString() const noexcept { return type() == Type::string; }
    bool isInteger() const noexcept { return type() == Type::integer; }
    bool isReal() const noexcept { return type() == Type::real; }
    bool isBoolean() const noexcept { return type() == Type::boolean; }
    bool isData() const noexcept { return type() == Type::data; }
    bool isDate() const noexcept { return type() == Type::date; }

    // The value when it has that type (Dictionary, Array, std::string,
    // std::int64_t, double, bool, Data, Date), else null.
    template <class T>
    const T* getIf() const noexcept {
        return std::get_if<T>(&_value);
    }
    template <class T>
    T* getIf() noexcept {
        return std::get_if<T>(&_value);
    }

    // The value, or Error when it has another type. asReal() takes an integer too.
    const Dictionary& asDictionary() const;
    Dictionary& asDictionary();
    const Array& asArray() const;
    Array& asArray();
    const std::string& asString() const;
    std::int64_t asInteger() const;
    double asReal() const;
    bool asBoolean() const;
    const Data& asData() const;
    Date asDate() const;

    // Reads either format (binary when the bytes start with "bplist00").
    // Malformed input throws Error.
    static PropertyList fromData(std::string_view bytes, Format* format = nullptr);
    static PropertyList fromData(std::span<const std::uint8_t> bytes, Format* format = nullptr);

    // Throw Error for a string or key holding NUL, which the formats cannot carry.
    std::string toXML() const;
    Data toBinary() const;

    // Error covers unreadable files as well as malformed contents.
    static PropertyList readFile(const std::filesystem::path& path, Format* format = nullptr);
    // Written atomically; Error when that fails (the old file stays as it was).
    void writeFile(const std::filesystem::path& path, Format format = Format::xml, mode_t mode = 0644) const;

    // Through PropertyListCoding<T> (see below).
    template <class T>
    static PropertyList encode(const T& value);
    template <class T>
    T decode() const;

    // A one-line text for logs and reports: {key = value; ...}, (a, b), <data 3 bytes>.
    std::string description() const;

    friend bool operator==(const PropertyList& a, const PropertyList& b);

private:
    template <class T>
    static std::int64_t checkedInteger(T value) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                throw Error("The integer " + std::to_string(value) + " is too large for a property list.");
            }
        }
        return static_cast<std::int64_t>(value);
    }

    [[noreturn]] void throwTypeMismatch(Type expected) const;

    // Alternatives in the order of Type.
    std::variant<Dictionary, Array, std::string, std::int64_t, double, bool, Data, Date> _value;
};

// Here, where PropertyList is complete (clang instantiates the vector's
// members at their first use).
inline std::size_t PropertyListDictionary::size() const noexcept {
    return _entries.size();
}
inline bool PropertyListDictionary::empty() const noexcept {
    return _entries.empty();
}

// ---- Raw values of enumerations ----

// How an enumeration maps to a raw value stored in a property list. By default
// its underlying integer, and every stored integer is accepted. Specialise it
// to accept only the declared cases (derive from ZRRawRepresentableCases) or
// to use text raw values (derive from ZRStringRawRepresentable).
template <class E>
struct ZRRawRepresentable {
    static_assert(std::is_enum_v<E>, "only enumerations have raw values");
    using RawValue = std::underlying_type_t<E>;
    static RawValue rawValue(E value) { return static_cast<RawValue>(value); }
    static std::optional<E> fromRawValue(RawValue raw) { return static_cast<E>(raw); }
};

// template <> struct ZRRawRepresentable<Sorting> : ZRRawRepresentableCases<Sorting, Sorting::queueOrder,
// Sorting::name> {};
template <class E, E... cases>
struct ZRRawRepresentableCases {
    using RawValue = std::underlying_type_t<E>;
    static RawValue rawValue(E value) { return static_cast<RawValue>(value); }
    static std::optional<E> fromRawValue(RawValue raw) {
        std::optional<E> found;
        ((static_cast<RawValue>(cases) == raw ? (found = cases, true) : false) || ...);
        return found;
    }
};

// inline constexpr std::pair<Mode, std::string_view> kModeNames[] = {{Mode::single, "single"}, ...};
// template <> struct ZRRawRepresentable<Mode> : ZRStringRawRepresentable<Mode, kModeNames> {};
template <class E, const auto& table>
struct ZRStringRawRepresentable {
    using RawValue = std::string;
    static RawValue rawValue(E value) {
        for (const auto& [item, raw] : table) {
            if (item == value) {
                return std::string(raw);
            }
        }
        throw PropertyList::Error("An enumeration value has no raw value.");
    }
    static std::optional<E> fromRawValue(const RawValue& raw) {
        for (const auto& [item, text] : table) {
            if (text == raw) {
                return item;
            }
        }
        return std::nullopt;
    }
};

// ---- Coding of C++ values ----

// PropertyListCoding<T> turns a T into a property list and back; decode throws
// PropertyList::Error when the value does not have the expected shape. It is
// given for bool, integers (range checked), double, float, std::string, Data,
// Date, PropertyList, Dictionary, enumerations (ZRRawRepresentable),
// std::vector<T> and std::map<std::string, T> of codable T, and for records.
//
// A record is a struct whose fields are listed in codingKeys(); std::optional
// fields may be absent (and are left out when empty), other keys must be there,
// keys that are not listed are ignored:
//
//     struct Options {
//         bool isMuted = false;
//         std::string userAgent;
//         std::optional<int> limit;
//         static auto codingKeys() {
//             return std::make_tuple(PropertyListCodingKey("isMuted", &Options::isMuted),
//                                    PropertyListCodingKey("userAgent", &Options::userAgent),
//                                    PropertyListCodingKey("limit", &Options::limit));
//         }
//     };
//
// A type can instead provide `PropertyList toPropertyList() const` and
// `static T fromPropertyList(const PropertyList&)`, or specialise PropertyListCoding.
template <class T>
struct PropertyListCoding;

template <class Record, class Field>
struct PropertyListCodingKeyOf {
    std::string_view key;
    Field Record::*member;
};

template <class Record, class Field>
constexpr PropertyListCodingKeyOf<Record, Field> PropertyListCodingKey(std::string_view key,
                                                                       Field Record::*member) {
    return {key, member};
}

template <class T>
concept PropertyListKeyedRecord = requires {
    T::codingKeys();
};

template <class T>
concept PropertyListConvertibleRecord = requires(const T& value, const PropertyList& list) {
    { value.toPropertyList() } -> std::convertible_to<PropertyList>;
    { T::fromPropertyList(list) } -> std::same_as<T>;
};

template <class T>
concept PropertyListCodable = requires(const T& value, const PropertyList& list) {
    { PropertyListCoding<T>::encode(value) } -> std::convertible_to<PropertyList>;
    { PropertyListCoding<T>::decode(list) } -> std::convertible_to<T>;
};

template <class T>
PropertyList PropertyList::encode(const T& value) {
    return PropertyListCoding<std::remove_cvref_t<T>>::encode(value);
}

template <class T>
T PropertyList::decode() const {
    return PropertyListCoding<std::remove_cvref_t<T>>::decode(*this);
}

template <>
struct PropertyListCoding<PropertyList> {
    static PropertyList encode(const PropertyList& value) { return value; }
    static PropertyList decode(const PropertyList& list) { return list; }
};

template <>
struct PropertyListCoding<PropertyList::Dictionary> {
    static PropertyList encode(const PropertyList::Dictionary& value) { return value; }
    static PropertyList::Dictionary decode(const PropertyList& list) { return list.asDictionary(); }
};

template <>
struct PropertyListCoding<bool> {
    static PropertyList encode(bool value) { return value; }
    static bool decode(const PropertyList& list) { return list.asBoolean(); }
};

template <>
struct PropertyListCoding<std::string> {
    static PropertyList encode(const std::string& value) { return value; }
    static std::string decode(const PropertyList& list) { return list.asString(); }
};

template <>
struct PropertyListCoding<double> {
    static PropertyList encode(double value) { return value; }
    static double decode(const PropertyList& list) { return list.asReal(); }
};

template <>
struct PropertyListCoding<float> {
    static PropertyList encode(float value) { return static_cast<double>(value); }
    static float decode(const PropertyList& list) { return static_cast<float>(list.asReal()); }
};

template <>
struct PropertyListCoding<PropertyList::Data> {
    static PropertyList encode(const PropertyList::Data& value) { return value; }
    static PropertyList::Data decode(const PropertyList& list) { return list.asData(); }
};

template <>
struct PropertyListCoding<PropertyList::Date> {
    static PropertyList encode(PropertyList::Date value) { return value; }
    static PropertyList::Date decode(const PropertyList& list) { return list.asDate(); }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct PropertyListCoding<T> {
    static PropertyList encode(T value) {
        if constexpr (std::same_as<T, char>) {
            return static_cast<std::int64_t>(value);
        } else {
            return value;
        }
    }
    static T decode(const PropertyList& list) {
        const std::int64_t value = list.asInteger();
        if (!std::in_range<T>(value)) {
            throw PropertyList::Error("The integer " + std::to_string(value) + " is out of range.");
        }
        return static_cast<T>(value);
    }
};

template <class E>
requires std::is_enum_v<E>
struct PropertyListCoding<E> {
    using Raw = ZRRawRepresentable<E>;
    static PropertyList encode(E value) {
        return PropertyListCoding<typename Raw::RawValue>::encode(Raw::rawValue(value));
    }
    static E decode(const PropertyList& list) {
        const auto raw = PropertyListCoding<typename Raw::RawValue>::decode(list);
        if (auto value = Raw::fromRawValue(raw)) {
            return *value;
        }
        throw PropertyList::Error("No case has the raw value " + list.description() + ".");
    }
};

template <class T>
struct PropertyListCoding<std::vector<T>> {
    static PropertyList encode(const std::vector<T>& values) {
        PropertyList::Array array;
        array.reserve(values.size());
        for (const auto& value : values) {
            array.push_back(PropertyListCoding<T>::encode(value));
        }
        return array;
    }
    static std::vector<T> decode(const PropertyList& list) {
        const auto& array = list.asArray();
        std::vector<T> values;
        values.reserve(array.size());
        for (std::size_t index = 0; index < array.size(); ++index) {
            try {
                values.push_back(PropertyListCoding<T>::decode(array[index]));
            } catch (const PropertyList::Error& error) {
                throw PropertyList::Error("[" + std::to_string(index) + "]: " + error.what());
            }
        }
        return values;
    }
};

template <class T>
struct PropertyListCoding<std::map<std::string, T>> {
    static PropertyList encode(const std::map<std::string, T>& values) {
        PropertyList::Dictionary dictionary;
        for (const auto& [key, value] : values) {
            dictionary.set(key, PropertyListCoding<T>::encode(value));
        }
        return dictionary;
    }
    static std::map<std::string, T> decode(const PropertyList& list) {
        std::map<std::string, T> values;
        for (const auto& [key, value] : list.asDictionary()) {
            try {
                values.emplace(key, PropertyListCoding<T>::decode(value));
            } catch (const PropertyList::Error& error) {
                throw PropertyList::Error(key + ": " + error.what());
            }
        }
        return values;
    }
};

template <PropertyListConvertibleRecord T>
struct PropertyListCoding<T> {
    static PropertyList encode(const T& value) { return value.toPropertyList(); }
    static T decode(const PropertyList& list) { return T::fromPropertyList(list); }
};

namespace PropertyListCodingDetail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Record, class Field>
void encodeField(PropertyList::Dictionary& dictionary, const Record& record,
                 const PropertyListCodingKeyOf<Record, Field>& key) {
    const Field& field = record.*(key.member);
    if constexpr (IsOptional<Field>::value) {
        if (field) {
            dictionary.set(std::string(key.key),
                           PropertyListCoding<typename Field::value_type>::encode(*field));
        }
    } else {
        dictionary.set(std::string(key.key), PropertyListCoding<Field>::encode(field));
    }
}

template <class Record, class Field>
void decodeField(const PropertyList::Dictionary& dictionary, Record& record,
                 const PropertyListCodingKeyOf<Record, Field>& key) {
    Field& field = record.*(key.member);
    try {
        if constexpr (IsOptional<Field>::value) {
            const PropertyList* stored = dictionary.find(key.key);
            field = stored ? Field(PropertyListCoding<typename Field::value_type>::decode(*stored)) : Field();
        } else {
            field = PropertyListCoding<Field>::decode(dictionary.at(key.key));
        }
    } catch (const PropertyList::Error& error) {
        throw PropertyList::Error(std::string(key.key) + ": " + error.what());
    }
}

}  // namespace PropertyListCodingDetail

template <PropertyListKeyedRecord T>
struct PropertyListCoding<T> {
    static PropertyList encode(const T& value) {
        PropertyList::Dictionary dictionary;
        std::apply(
            [&](const auto&... keys) {
                (PropertyListCodingDetail::encodeField(dictionary, value, keys), ...);
            },
            T::codingKeys());
        return dictionary;
    }
    static T decode(const PropertyList& list) {
        const auto& dictionary = list.asDictionary();
        T value{};
        std::apply(
            [&](const auto&... keys) {
                (PropertyListCodingDetail::decodeField(dictionary, value, keys), ...);
            },
            T::codingKeys());
        return value;
    }
};
