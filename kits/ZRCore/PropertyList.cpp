/*
 * Converts property lists between their XML and binary forms and a PropertyList value tree, with
 * libplist doing the parsing and serialising. Reading goes through fromData(), which picks the
 * format from the first bytes, runs a check of its own over the raw input, lets libplist build a
 * node tree and copies that tree with fromNode(). Writing goes the other way: toNode() builds a
 * libplist tree, which toXML() or toBinary() serialises. Failures surface as PropertyList::Error,
 * and smart pointers own the libplist trees while the conversions may throw. The dictionary type
 * keeps its entries in insertion order and finds keys by linear search.
 */
#include "ZRCore/PropertyList.h"

#include "ZRCore/FileUtilities.h"

#include <glib.h>
#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

// libplist 2.2 notes that shape this file:
//  - its C++ wrapper cannot be used for reading: an Array made from parsed
//    data is left empty, and a Date made by it aborts when copied; so the C
//    interface is used directly;
//  - its parsers recurse without a depth limit and abort (assert) on a string
//    holding NUL, so the input is checked for both before it gets there;
//  - its date accessors squeeze the date into 32-bit seconds, so dates are
//    carried through a one-object binary property list, which holds the exact
//    value.

namespace {

using Error = PropertyList::Error;

// Besides marking the format, its length of 8 is the lowest offset at which an object or the
// offset table may start.
constexpr std::string_view kBinaryMagic = "bplist00";
constexpr int kMaximumDepth = PropertyList::kMaximumDepth;
// Seconds from 1970-01-01 (Unix) to 2001-01-01 (the property-list epoch).
constexpr double kEpochOffset = 978307200.0;

// Frees a node together with its children, so it belongs on the root of a tree and not on a node
// borrowed from one. plist_t is a void pointer, hence the unique_ptr to void below.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistFree>;

// For keys, iterators and buffers that libplist allocates with malloc and hands to the caller.
struct CFree {
    void operator()(void* pointer) const { std::free(pointer); }
};

std::string tooDeep() {
    return "The property list is nested more than " + std::to_string(kMaximumDepth) + " levels deep.";
}

// ---- Checks before libplist parses ----

void checkXML(std::string_view xml) {
    if (xml.find('\0') != std::string_view::npos) {
        throw Error("The property list holds a NUL character.");
    }
    // Counts <array> and <dict> nesting; a tag inside a comment or CDATA may be
    // counted too, which can only make the check stricter.
    int depth = 0;
    for (std::size_t position = xml.find('<'); position != std::string_view::npos;
         position = xml.find('<', position + 1)) {
        std::string_view rest = xml.substr(position + 1);
        if (rest.starts_with("!--")) {
            const auto end = xml.find("-->", position);
            if (end == std::string_view::npos) {
                break;
            }
            // The search resumes after this position, so tags inside the comment are not counted.
            position = end;
            continue;
        }
        const bool closing = rest.starts_with('/');
        if (closing) {
            rest.remove_prefix(1);
        }
        std::size_t nameLength = 0;
        if (rest.starts_with("array")) {
            nameLength = 5;
        } else if (rest.starts_with("dict")) {
            nameLength = 4;
        } else {
            continue;
        }
        // The name must end here: "<dictionary>" starts with "dict", but the following "i" shows
        // that it is another tag.
        if (rest.size() > nameLength && std::isalnum(static_cast<unsigned char>(rest[nameLength]))) {
            continue;
        }
        const auto end = xml.find('>', position);
        if (end == std::string_view::npos) {
            break;
        }
        // An empty element opens and closes at once, so it leaves the depth as it was.
        if (xml[end - 1] == '/') {
            continue;  // <array/>
        }
        depth += closing ? -1 : 1;
        if (depth > kMaximumDepth) {
            throw Error(tooDeep());
        }
    }
}

// Walks the raw bytes of a binary property list before libplist sees them and throws Error on the
// first problem. check() reads the 32-byte trailer, loads the offset table and then follows the
// references from the top object. The bytes are borrowed through a span, so the caller's buffer
// must outlive the checker.
class BinaryChecker {
public:
    explicit BinaryChecker(std::span<const std::uint8_t> bytes) : _bytes(bytes) {}

    void check() {
        constexpr std::size_t kTrailerSize = 32;
        if (_bytes.size() < kBinaryMagic.size() + kTrailerSize) {
            malformed("it is too short");
        }
        const std::size_t trailer = _bytes.size() - kTrailerSize;
        // The last 32 bytes hold the offset size at 6, the reference size at 7, and then three
        // big-endian 64-bit numbers: object count, top object and table offset.
        _offsetSize = _bytes[trailer + 6];
        _referenceSize = _bytes[trailer + 7];
        const std::uint64_t objectCount = number(trailer + 8, 8);
        const std::uint64_t top = number(trailer + 16, 8);
        const std::uint64_t tableOffset = number(trailer + 24, 8);
        if (_offsetSize < 1 || _offsetSize > 8 || _referenceSize < 1 || _referenceSize > 8) {
            malformed("its trailer is invalid");
        }
        // The order matters: the table offset is compared with the trailer before the subtraction,
        // which would wrap otherwise, and the offset size is known to be nonzero by now. Dividing
        // avoids an overflowing product and bounds the resize below by the input's size. With the
        // table at 17, the trailer at 18 and one-byte offsets, (18 - 17) / 1 allows one object.
        if (objectCount == 0 || top >= objectCount || tableOffset < kBinaryMagic.size() ||
            tableOffset > trailer || objectCount > (trailer - tableOffset) / _offsetSize) {
            malformed("its object table is invalid");
        }
        // Objects must lie before the offset table, so its start is the limit for their contents.
        _objectsEnd = tableOffset;
        _offsets.resize(objectCount);
        for (std::uint64_t index = 0; index < objectCount; ++index) {
            _offsets[index] = number(tableOffset + index * _offsetSize, _offsetSize);
            if (_offsets[index] < kBinaryMagic.size() || _offsets[index] >= _objectsEnd) {
                malformed("an object lies outside the file");
            }
        }
        walk(top);
    }

private:
    // An open object is on the path from the top to the current one, so meeting it again means a
    // cycle. A done object has had its children visited, so a second reference to it is mere
    // sharing.
    enum class State : std::uint8_t { unseen, open, done };

    [[noreturn]] static void malformed(const std::string& why) {
        throw Error("The binary property list is malformed: " + why + ".");
    }

    // Reads a big-endian unsigned number of `size` bytes; callers pass 1 to 8, which fits the
    // result. The bytes 0x01 0x02 give (1 << 8) | 2 = 258. The range test subtracts instead of
    // adding, so a huge offset cannot wrap past it.
    std::uint64_t number(std::uint64_t offset, std::size_t size) const {
        if (offset > _bytes.size() || size > _bytes.size() - offset) {
            malformed("it ends too early");
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value = (value << 8) | _bytes[offset + i];
        }
        return value;
    }

    // The element count of the object at `offset`, and where its contents start.
    std::pair<std::uint64_t, std::uint64_t> countAt(std::uint64_t offset) const {
        // A low nibble below 15 is the count itself. With 15, an integer object follows whose low
        // nibble gives its size as a power of two. For the bytes 0x5F 0x10 0x14 the size is 1 << 0
        // = 1, the count is 20 and the contents start at offset + 3.
        const std::uint8_t low = _bytes[offset] & 0x0F;
        if (low != 0x0F) {
            return {low, offset + 1};
        }
        const std::uint64_t marker = number(offset + 1, 1);
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) {
            malformed("an object has an invalid length");
        }
        const std::size_t size = std::size_t{1} << (marker & 0x0F);
        return {number(offset + 2, size), offset + 2 + size};
    }

    void requireRoom(std::uint64_t start, std::uint64_t count, std::uint64_t unit) const {
        // Testing start first keeps the subtraction from wrapping, and dividing keeps count * unit
        // from overflowing. With start 10, the end at 20 and a unit of 2, up to 5 elements fit.
        if (start > _objectsEnd || count > (_objectsEnd - start) / unit) {
            malformed("an object runs past its end");
        }
    }

    // The objects that the object refers to; checks strings on the way.
    std::vector<std::uint64_t> children(std::uint64_t index) const {
        const std::uint64_t offset = _offsets[index];
        const std::uint8_t kind = _bytes[offset] >> 4;
        std::vector<std::uint64_t> references;
        switch (kind) {
            case 0x5:    // ASCII string
            case 0x6: {  // UTF-16 string
                const auto [count, start] = countAt(offset);
                const std::uint64_t unit = kind == 0x5 ? 1 : 2;
                requireRoom(start, count, unit);
                for (std::uint64_t i = 0; i < count; ++i) {
                    // A UTF-16 unit is read whole, so the zero high byte of 0x0041 does not count
                    // as a NUL.
                    if (number(start + i * unit, unit) == 0) {
                        throw Error("The property list holds a string with a NUL character.");
                    }
                }
                break;
            }
            case 0xA:    // array
            case 0xC:    // set
            case 0xD: {  // dictionary: keys, then values
                const auto [count, start] = countAt(offset);
                const std::uint64_t total = kind == 0xD ? count * 2 : count;
                // The doubled total above may already have wrapped, which is well defined for
                // unsigned numbers; this test rejects it before the total is used.
                if (kind == 0xD && count > std::numeric_limits<std::uint64_t>::max() / 2) {
                    malformed("a dictionary is too large");
                }
                // This comes before reserve(), so a forged count cannot ask for more references
                // than the bytes could hold.
                requireRoom(start, total, _referenceSize);
                references.reserve(total);
                for (std::uint64_t i = 0; i < total; ++i) {
                    const std::uint64_t reference = number(start + i * _referenceSize, _referenceSize);
                    if (reference >= _offsets.size()) {
                        malformed("a reference points to no object");
                    }
                    references.push_back(reference);
                }
                break;
            }
            // Other kinds yield no references, so walk() treats them as leaves.
            default:
                break;
        }
        return references;
    }

    // Depth-first without recursion; an object that is already done is not
    // walked again, so shared objects cost nothing and cycles are found.
    void walk(std::uint64_t top) {
        std::vector<State> states(_offsets.size(), State::unseen);
        // One object on the current path, with its references and the position of the next one to
        // follow.
        struct Frame {
            std::uint64_t index;
            std::vector<std::uint64_t> children;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        stack.push_back({top, children(top)});
        states[top] = State::open;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.children.size()) {
                states[frame.index] = State::done;
                stack.pop_back();
                continue;
            }
            // The index is copied and `next` advanced before a push, because push_back may move
            // the stack's storage and leave `frame` dangling.
            const std::uint64_t child = frame.children[frame.next++];
            if (states[child] == State::open) {
                malformed("it refers to itself");
            }
            if (states[child] == State::done) {
                continue;
            }
            if (stack.size() >= static_cast<std::size_t>(kMaximumDepth)) {
                throw Error(tooDeep());
            }
            states[child] = State::open;
            stack.push_back({child, children(child)});
        }
    }

    std::span<const std::uint8_t> _bytes;
    std::size_t _offsetSize = 0;
    std::size_t _referenceSize = 0;
    std::uint64_t _objectsEnd = 0;
    std::vector<std::uint64_t> _offsets;
};

// ---- Dates through a one-object binary property list ----

std::uint64_t bitsOf(double value) {
    // Copying the bytes is the defined way to see a double's representation; a pointer cast would
    // break the aliasing rules.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Goes through whole microseconds, dropping finer parts. One second into 2001 is 978307201000000
// microseconds, which gives 978307201 - 978307200 = 1.
double secondsSince2001(PropertyList::Date date) {
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
    return static_cast<double>(microseconds) / 1e6 - kEpochOffset;
}

PropertyList::Date dateFromSecondsSince2001(double seconds) {
    // NaN has to be caught here, since clamp would let it through and llround has no defined
    // result for it. Infinities pass this test and end up at the limits below.
    if (std::isnan(seconds)) {
        throw Error("The property list holds a date that is not a number.");
    }
    // Dates beyond what the clock can count (about 292 years either side of
    // 1970, such as a "distant future" marker) are held at its limits.
    constexpr double kLimit = 9.2e9;
    const double unix = std::clamp(seconds + kEpochOffset, -kLimit, kLimit);
    // Rounding, not truncation, recovers the intended microsecond when the double lies slightly
    // below it. For 1.5 seconds the result is 978307201500000 microseconds.
    const auto microseconds = static_cast<std::int64_t>(std::llround(unix * 1e6));
    return PropertyList::Date(
        std::chrono::duration_cast<PropertyList::Date::duration>(std::chrono::microseconds(microseconds)));
}

// Builds the smallest file that holds one date and lets libplist parse it. The 50 bytes are the
// magic (8), the date object (9), an offset table of one entry (1) and the trailer (32). The
// caller owns the returned node.
plist_t newDate(PropertyList::Date date) {
    std::uint8_t bytes[8 + 9 + 1 + 32] = {};
    std::memcpy(bytes, kBinaryMagic.data(), kBinaryMagic.size());
    bytes[8] = 0x33;  // a date: 8 bytes, big-endian double
    const std::uint64_t bits = bitsOf(secondsSince2001(date));
    for (int i = 0; i < 8; ++i) {
        // Most significant byte first: i = 0 shifts by 56 and i = 7 by 0.
        bytes[9 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    bytes[17] = 8;  // the offset table: object 0 at offset 8
    // Bytes not set here stay zero from the initialiser, which also makes object 0 the top object.
    // The numbers are big-endian, so a small value goes into the last byte of its field.
    std::uint8_t* trailer = bytes + 18;
    trailer[6] = 1;    // offset size
    trailer[7] = 1;    // reference size
    trailer[15] = 1;   // one object
    trailer[31] = 17;  // the offset table's offset
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes), sizeof bytes, &node);
    if (!node) {
        throw Error("A date could not be stored.");
    }
    return node;
}

// The reverse of newDate(): serialises the node on its own and picks the double out of the result.
// The places are looked up through the trailer instead of assuming the fixed layout newDate()
// writes.
double dateValue(plist_t node) {
    char* buffer = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &buffer, &length);
    std::unique_ptr<char, CFree> owner(buffer);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    if (!bytes || length < 8 + 9 + 32) {
        throw Error("A date could not be read.");
    }
    const auto read = [&](std::size_t offset, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value = (value << 8) | bytes[offset + i];
        }
        return value;
    };
    // Counted from the end: the trailer starts at length - 32, so its byte 6 is at length - 26,
    // the top object at length - 16 and the table offset at length - 8.
    const std::size_t offsetSize = bytes[length - 26];
    const std::uint64_t top = read(length - 16, 8);
    const std::uint64_t table = read(length - 8, 8);
    if (offsetSize < 1 || offsetSize > 8 || table + (top + 1) * offsetSize > length) {
        throw Error("A date could not be read.");
    }
    const std::uint64_t offset = read(table + top * offsetSize, offsetSize);
    // The object needs 9 bytes, the marker and the 8 of the double, and the marker must be that of
    // a date.
    if (offset + 9 > length || bytes[offset] != 0x33) {
        throw Error("A date could not be read.");
    }
    return fromBits(read(offset + 1, 8));
}

// Text of the formats is UTF-8; libplist takes other bytes as they come and
// writes what it cannot read back.
bool isUTF8(std::string_view text) {
    // This GLib function also returns false for a NUL byte, so the callers test for NUL beforehand
    // to report it with its own message.
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// ---- libplist to PropertyList ----

PropertyList fromNode(plist_t node, int depth) {
    // The root is at depth 0 and each recursive call adds one.
    if (depth > kMaximumDepth) {
        throw Error(tooDeep());
    }
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            PropertyList::Dictionary dictionary;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            // The iterator and the key copies below are the caller's to free; owning them at once
            // covers the throws in the loop. The value is borrowed from the tree and must not be
            // freed.
            std::unique_ptr<void, CFree> iteratorOwner(iterator);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &key, &value);
                std::unique_ptr<char, CFree> keyOwner(key);
                // A null value marks the end of the iteration, while a null key beside a value is
                // an error.
                if (!value) {
                    break;
                }
                if (!key) {
                    throw Error("The property list holds a dictionary entry without a key.");
                }
                if (!isUTF8(key)) {
                    throw Error("The property list holds a key that is not UTF-8.");
                }
                dictionary.set(key, fromNode(value, depth + 1));
            }
            return dictionary;
        }
        case PLIST_ARRAY: {
            PropertyList::Array array;
            const std::uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (std::uint32_t index = 0; index < size; ++index) {
                plist_t item = plist_array_get_item(node, index);
                if (!item) {
                    throw Error("The property list holds an array with a missing item.");
                }
                array.push_back(fromNode(item, depth + 1));
            }
            return array;
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            if (!text) {
                return std::string();
            }
            // The reported length covers the whole text but strlen stops at the first NUL, so they
            // differ when one is inside: "a", NUL, "b" gives 1 against 3.
            if (std::strlen(text) != length) {
                throw Error("The property list holds a string with a NUL character.");
            }
            if (!isUTF8(std::string_view(text, length))) {
                throw Error("The property list holds a string that is not UTF-8.");
            }
            return std::string(text, length);
        }
        case PLIST_UINT: {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // Negative integers are kept in two's complement; values above the
            // signed range (rare unsigned 64-bit entries) read as negative.
            return static_cast<std::int64_t>(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return value;
        }
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value != 0;
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            // Having no bytes is read as empty data, not as an error.
            if (!bytes) {
                return PropertyList::Data();
            }
            const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            return PropertyList::Data(begin, begin + length);
        }
        case PLIST_DATE:
            return dateFromSecondsSince2001(dateValue(node));
        case PLIST_UID:
            throw Error("The property list holds a keyed-archive reference (UID), which is not supported.");
        default:
            throw Error("The property list holds a value of an unknown type.");
    }
}

// ---- PropertyList to libplist ----

void requireWritable(const std::string& text) {
    // libplist takes keys and strings as C strings, so a text of "a", NUL, "b" would be stored as
    // "a" without notice.
    if (text.find('\0') != std::string::npos) {
        throw Error("A property-list string or key cannot hold a NUL character.");
    }
    if (!isUTF8(text)) {
        throw Error("A property-list string or key must be UTF-8.");
    }
}

// Builds a libplist tree that the caller owns. Until a child is attached its own pointer holds it;
// release() then hands it to the parent. If a later item throws, freeing the container also frees
// the children already attached.
PlistPointer toNode(const PropertyList& value, int depth) {
    if (depth > kMaximumDepth) {
        throw Error(tooDeep());
    }
    switch (value.type()) {
        case PropertyList::Type::dictionary: {
            PlistPointer dictionary(plist_new_dict());
            for (const auto& [key, item] : value.asDictionary()) {
                requireWritable(key);
                PlistPointer child = toNode(item, depth + 1);
                plist_dict_set_item(dictionary.get(), key.c_str(), child.release());
            }
            return dictionary;
        }
        case PropertyList::Type::array: {
            PlistPointer array(plist_new_array());
            for (const auto& item : value.asArray()) {
                PlistPointer child = toNode(item, depth + 1);
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case PropertyList::Type::string:
            requireWritable(value.asString());
            return PlistPointer(plist_new_string(value.asString().c_str()));
        case PropertyList::Type::integer:
            // The cast keeps the bits: -1 becomes 2^64 - 1, and the cast in fromNode() turns that
            // back into -1.
            return PlistPointer(plist_new_uint(static_cast<std::uint64_t>(value.asInteger())));
        case PropertyList::Type::real:
            return PlistPointer(plist_new_real(value.asReal()));
        case PropertyList::Type::boolean:
            return PlistPointer(plist_new_bool(value.asBoolean() ? 1 : 0));
        case PropertyList::Type::data: {
            const auto& data = value.asData();
            return PlistPointer(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
        }
        case PropertyList::Type::date:
            return PlistPointer(newDate(value.asDate()));
    }
    throw Error("A value of an unknown type cannot be written.");
}

// Appends a readable form such as {a = 1; b = (x, y)}. Strings are neither quoted nor escaped, so
// the result is for reading, not for parsing. Too deep a nesting is cut off with dots instead of
// throwing.
void describe(const PropertyList& value, std::string& out, int depth = 0) {
    if (depth > kMaximumDepth) {
        out += "...";
        return;
    }
    switch (value.type()) {
        case PropertyList::Type::dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.asDictionary()) {
                out += first ? "" : "; ";
                first = false;
                out += key;
                out += " = ";
                describe(item, out, depth + 1);
            }
            out += '}';
            break;
        }
        case PropertyList::Type::array: {
            out += '(';
            bool first = true;
            for (const auto& item : value.asArray()) {
                out += first ? "" : ", ";
                first = false;
                describe(item, out, depth + 1);
            }
            out += ')';
            break;
        }
        case PropertyList::Type::string:
            out += value.asString();
            break;
        case PropertyList::Type::integer:
            out += std::to_string(value.asInteger());
            break;
        case PropertyList::Type::real: {
            char buffer[32];
            // 17 significant digits tell any two doubles apart, at the price of 0.1 showing as
            // 0.10000000000000001. The longest output is 24 characters, so the buffer suffices.
            std::snprintf(buffer, sizeof buffer, "%.17g", value.asReal());
            out += buffer;
            break;
        }
        case PropertyList::Type::boolean:
            out += value.asBoolean() ? "true" : "false";
            break;
        case PropertyList::Type::data:
            out += "<data " + std::to_string(value.asData().size()) + " bytes>";
            break;
        case PropertyList::Type::date: {
            // floor moves towards the past, also before 1970: half a second before the epoch
            // becomes -1 and prints as 1969-12-31T23:59:59Z, where truncation would give 1970.
            const auto seconds =
                std::chrono::floor<std::chrono::seconds>(value.asDate()).time_since_epoch().count();
            const std::time_t time = static_cast<std::time_t>(seconds);
            std::tm parts{};
            // The question mark remains if gmtime_r cannot represent the year.
            char buffer[64] = "?";
            if (gmtime_r(&time, &parts)) {
                std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
            }
            out += buffer;
            break;
        }
    }
}

}  // namespace

// ---- PropertyListDictionary ----

PropertyListDictionary::PropertyListDictionary(std::initializer_list<value_type> entries) {
    // Going through set() means that a key listed twice keeps its first place and takes its last
    // value.
    for (const auto& [key, value] : entries) {
        set(key, value);
    }
}

// Returns null for a missing key. The pointer leads into the entries, so adding or removing one
// may invalidate it.
const PropertyList* PropertyListDictionary::find(std::string_view key) const {
    const auto found =
        std::find_if(_entries.begin(), _entries.end(), [&](const auto& entry) { return entry.first == key; });
    return found == _entries.end() ? nullptr : &found->second;
}

PropertyList* PropertyListDictionary::find(std::string_view key) {
    return const_cast<PropertyList*>(std::as_const(*this).find(key));
}

const PropertyList& PropertyListDictionary::at(std::string_view key) const {
    if (const PropertyList* value = find(key)) {
        return *value;
    }
    throw PropertyList::Error("The key \"" + std::string(key) + "\" is missing.");
}

// Replacing a value leaves the entry where it is; a new key goes to the end. This search before
// adding is what keeps keys unique, and operator== relies on that.
void PropertyListDictionary::set(std::string key, PropertyList value) {
    if (PropertyList* existing = find(key)) {
        *existing = std::move(value);
    } else {
        _entries.emplace_back(std::move(key), std::move(value));
    }
}

// Returns whether the key was there; the remaining entries keep their order.
bool PropertyListDictionary::remove(std::string_view key) {
    const auto found =
        std::find_if(_entries.begin(), _entries.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == _entries.end()) {
        return false;
    }
    _entries.erase(found);
    return true;
}

std::vector<std::string> PropertyListDictionary::keys() const {
    std::vector<std::string> keys;
    keys.reserve(_entries.size());
    for (const auto& entry : _entries) {
        keys.push_back(entry.first);
    }
    return keys;
}

// Order does not count: {a = 1; b = 2} equals {b = 2; a = 1}. With equal sizes and unique keys,
// looking up the entries of `a` in `b` is enough.
bool operator==(const PropertyListDictionary& a, const PropertyListDictionary& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (const auto& [key, value] : a) {
        const PropertyList* other = b.find(key);
        if (!other || !(*other == value)) {
            return false;
        }
    }
    return true;
}

// ---- PropertyList ----

PropertyList::PropertyList() : _value(std::in_place_type<Dictionary>) {}
PropertyList::PropertyList(Dictionary value) : _value(std::move(value)) {}
PropertyList::PropertyList(Array value) : _value(std::move(value)) {}
// Naming the alternative leaves no choice to the variant's conversion rules, where text, boolean
// and number could compete.
PropertyList::PropertyList(std::string value) : _value(std::in_place_type<std::string>, std::move(value)) {}
PropertyList::PropertyList(std::string_view value) : _value(std::in_place_type<std::string>, value) {}
// The pointer must not be null, since std::string is built from it directly.
PropertyList::PropertyList(const char* value) : _value(std::in_place_type<std::string>, value) {}
PropertyList::PropertyList(bool value) : _value(std::in_place_type<bool>, value) {}
PropertyList::PropertyList(double value) : _value(std::in_place_type<double>, value) {}
PropertyList::PropertyList(Data value) : _value(std::in_place_type<Data>, std::move(value)) {}
PropertyList::PropertyList(Date value) : _value(std::in_place_type<Date>, value) {}

std::string_view PropertyList::name(Type type) {
    switch (type) {
        case Type::dictionary:
            return "a dictionary";
        case Type::array:
            return "an array";
        case Type::string:
            return "a string";
        case Type::integer:
            return "an integer";
        case Type::real:
            return "a real number";
        case Type::boolean:
            return "a boolean";
        case Type::data:
            return "data";
        case Type::date:
            return "a date";
    }
    return "an unknown value";
}

// Puts the names into a sentence: asInteger() on a string gives "Expected an integer, found a
// string."
void PropertyList::throwTypeMismatch(Type expected) const {
    throw Error("Expected " + std::string(name(expected)) + ", found " + std::string(name(type())) + ".");
}

const PropertyList::Dictionary& PropertyList::asDictionary() const {
    if (const auto* value = getIf<Dictionary>()) {
        return *value;
    }
    throwTypeMismatch(Type::dictionary);
}

// Casting const away is valid because this overload runs on a non-const object; it keeps the type
// test in one place.
PropertyList::Dictionary& PropertyList::asDictionary() {
    return const_cast<Dictionary&>(std::as_const(*this).asDictionary());
}

const PropertyList::Array& PropertyList::asArray() const {
    if (const auto* value = getIf<Array>()) {
        return *value;
    }
    throwTypeMismatch(Type::array);
}

PropertyList::Array& PropertyList::asArray() {
    return const_cast<Array&>(std::as_const(*this).asArray());
}

const std::string& PropertyList::asString() const {
    if (const auto* value = getIf<std::string>()) {
        return *value;
    }
    throwTypeMismatch(Type::string);
}

// A real is not accepted, even a whole one such as 3.0, so no fraction is lost silently.
std::int64_t PropertyList::asInteger() const {
    if (const auto* value = getIf<std::int64_t>()) {
        return *value;
    }
    throwTypeMismatch(Type::integer);
}

double PropertyList::asReal() const {
    if (const auto* value = getIf<double>()) {
        return *value;
    }
    // An integer is accepted where a real is expected, so 3 reads as 3.0. Beyond 2^53 the
    // conversion may round.
    if (const auto* value = getIf<std::int64_t>()) {
        return static_cast<double>(*value);
    }
    throwTypeMismatch(Type::real);
}

bool PropertyList::asBoolean() const {
    if (const auto* value = getIf<bool>()) {
        return *value;
    }
    throwTypeMismatch(Type::boolean);
}

const PropertyList::Data& PropertyList::asData() const {
    if (const auto* value = getIf<Data>()) {
        return *value;
    }
    throwTypeMismatch(Type::data);
}

PropertyList::Date PropertyList::asDate() const {
    if (const auto* value = getIf<Date>()) {
        return *value;
    }
    throwTypeMismatch(Type::date);
}

PropertyList PropertyList::fromData(std::span<const std::uint8_t> bytes, Format* format) {
    if (bytes.empty()) {
        throw Error("The property list is empty.");
    }
    // libplist takes lengths as 32-bit numbers, so a larger size would be cut by the casts below.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw Error("The property list is too large.");
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool binary = text.starts_with(kBinaryMagic);
    plist_t root = nullptr;
    if (binary) {
        BinaryChecker(bytes).check();
        plist_from_bin(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    } else {
        // The supported version was tested above, so this prefix means another one, such as
        // "bplist01". Without this test it would go to the XML parser and yield a misleading
        // message.
        if (text.starts_with("bplist")) {
            throw Error("The property list uses a binary format version that is not supported.");
        }
        checkXML(text);
        plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &root);
    }
    if (!root) {
        throw Error(binary ? "The binary property list is malformed."
                           : "The data is not a valid XML property list.");
    }
    // Takes ownership before the conversion, which may throw; the result is a separate copy, so
    // the tree can go when this returns.
    PlistPointer owner(root);
    PropertyList result = fromNode(root, 0);
    // Written after the conversion has succeeded, so a caller's variable is untouched when this
    // throws.
    if (format) {
        *format = binary ? Format::binary : Format::xml;
    }
    return result;
}

PropertyList PropertyList::fromData(std::string_view bytes, Format* format) {
    return fromData(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), format);
}

// toNode() rejects text that cannot be written and too deep a nesting before libplist serialises
// anything; those errors reach the caller unchanged.
std::string PropertyList::toXML() const {
    PlistPointer root = toNode(*this, 0);
    char* buffer = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &buffer, &length);
    if (!buffer) {
        throw Error("The property list could not be written as XML.");
    }
    std::string xml(buffer, length);
    plist_to_xml_free(buffer);
    return xml;
}

PropertyList::Data PropertyList::toBinary() const {
    PlistPointer root = toNode(*this, 0);
    char* buffer = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &buffer, &length);
    if (!buffer) {
        throw Error("The property list could not be written in binary form.");
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(buffer);
    // The bytes are copied because the buffer belongs to libplist and goes back through its own
    // release function.
    Data binary(begin, begin + length);
    plist_to_bin_free(buffer);
    return binary;
}

PropertyList PropertyList::readFile(const std::filesystem::path& path, Format* format) {
    std::string contents;
    try {
        contents = ZRFileUtilities::readFile(path);
    } catch (const ZRFileUtilities::Error& error) {
        throw Error(error.what());
    }
    // A separate try, because parse errors do not know the file: the path is put in front, as in
    // "a.plist: The property list is empty."
    try {
        return fromData(contents, format);
    } catch (const Error& error) {
        throw Error(path.string() + ": " + error.what());
    }
}

void PropertyList::writeFile(const std::filesystem::path& path, Format format, mode_t mode) const {
    try {
        if (format == Format::binary) {
            // The argument is evaluated before the call, so a value that cannot be serialised
            // throws before the file is touched.
            ZRFileUtilities::writeFileAtomically(path, toBinary(), mode);
        } else {
            ZRFileUtilities::writeFileAtomically(path, toXML(), mode);
        }
    } catch (const ZRFileUtilities::Error& error) {
        throw Error(error.what());
    }
}

std::string PropertyList::description() const {
    std::string text;
    describe(*this, text);
    return text;
}

// The type counts as well as the value: the integer 1 and the real 1.0 differ, although asReal()
// gives the same number for both.
bool operator==(const PropertyList& a, const PropertyList& b) {
    return a._value == b._value;
}
