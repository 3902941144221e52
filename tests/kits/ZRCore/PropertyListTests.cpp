/*
 * Checks the reading, writing and coding of property lists in XML and binary form. Values travel
 * from a tree to bytes and back, in from fixture files, and between C++ records and trees through
 * coding keys or conversion functions. Hand-built and randomly damaged bytes then show that bad
 * input ends in PropertyList::Error. The helpers bplist, deepXML and deepBinary put such input
 * together without the library's writer, which refuses some of it.
 */
#include <gtest/gtest.h>

#include "ZRCore/PropertyList.h"
#include "testkit/TestEnvironment.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

using namespace std::chrono_literals;
using Format = PropertyList::Format;

namespace {

PropertyList::Date dateAt(std::int64_t unixSeconds, std::int64_t microseconds = 0) {
    return PropertyList::Date(std::chrono::seconds(unixSeconds) + std::chrono::microseconds(microseconds));
}

// Every kind of value, including the edges of each.
PropertyList sampleTree(bool withFractionalDates) {
    // The integers sit at size boundaries: 255 is the last value of one unsigned byte and 65536
    // the first beyond two, next to both 64-bit limits. Without fractional dates the last date is
    // a whole second, since an XML round trip would drop the quarter second and fail the
    // comparison.
    return PropertyList::Dictionary{
        {"URL", "https://example.com/watch?v=1&list=2"},
        {"markup", "<tag> & \"quotes\" 'apostrophes'"},
        {"unicode", "Caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x8E\xAC"},
        {"empty", ""},
        {"integers", PropertyList::Array{0, 1, -1, 255, 65536, std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()}},
        {"reals", PropertyList::Array{0.0, -2.5, 0.1, 1e-300, 123456789.123456789}},
        {"flags", PropertyList::Array{true, false}},
        {"data", PropertyList::Data{0x00, 0x01, 0xFE, 0xFF}},
        {"emptyData", PropertyList::Data{}},
        {"dates", PropertyList::Array{dateAt(0), dateAt(978307200), dateAt(1675418400), dateAt(-86400 * 365),
                                      dateAt(4102444800),  // 1969 and 2100
                                      withFractionalDates ? dateAt(1675418400, 250000) : dateAt(1675418401)}},
        {"nested", PropertyList::Dictionary{{"inner", PropertyList::Array{PropertyList::Dictionary{},
                                                                          PropertyList::Array{}}}}},
    };
}

}  // namespace

TEST(PropertyListTest, RoundTripsEveryKindOfValueThroughBothFormats) {
    const struct {
        Format format;
        bool fractionalDates;  // XML dates carry whole seconds only
    } cases[] = {{Format::xml, false}, {Format::binary, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format == Format::xml ? "xml" : "binary");
        const PropertyList original = sampleTree(c.fractionalDates);
        Format detected{};
        const PropertyList read =
            c.format == Format::xml
                ? PropertyList::fromData(original.toXML(), &detected)
                : PropertyList::fromData(std::span<const std::uint8_t>(original.toBinary()), &detected);
        // The reader finds the format from the bytes and is not told it, so the detected one has
        // to match the writer used.
        EXPECT_EQ(detected, c.format);
        EXPECT_EQ(read, original) << read.description();
    }
}

TEST(PropertyListTest, ScalarRootsRoundTrip) {
    for (const PropertyList& value : {PropertyList("text"), PropertyList(42), PropertyList(true)}) {
        EXPECT_EQ(PropertyList::fromData(value.toXML()), value);
        EXPECT_EQ(PropertyList::fromData(std::span<const std::uint8_t>(value.toBinary())), value);
    }
}

TEST(PropertyListTest, ReadsAnXMLWeblocFile) {
    const PropertyList webloc = PropertyList::readFile(testkit::fixturePath("zrcore/Link.webloc"));
    EXPECT_EQ(webloc.asDictionary().at("URL").asString(), "https://www.example.com/watch?v=abc&list=xyz");
}

// The fixture was made by an encoder of its own, not by libplist: ASCII and
// UTF-16 strings, one- and two-byte integers, a date, nested containers.
TEST(PropertyListTest, ReadsABinaryBookmarksFile) {
    Format format{};
    const PropertyList bookmarks =
        PropertyList::readFile(testkit::fixturePath("zrcore/Bookmarks.plist"), &format);
    EXPECT_EQ(format, Format::binary);
    const auto& root = bookmarks.asDictionary();
    EXPECT_EQ(root.keys(), (std::vector<std::string>{"Children", "WebBookmarkFileVersion", "Sync"}))
        << "keys keep the file's order";
    EXPECT_EQ(root.at("WebBookmarkFileVersion").asInteger(), 1);
    EXPECT_EQ(root.at("Sync").asDictionary().at("ServerData").asInteger(), 1234);

    const auto& readingList = root.at("Children").asArray().at(1).asDictionary();
    EXPECT_EQ(readingList.at("Title").asString(), "com.apple.ReadingList");
    const auto& items = readingList.at("Children").asArray();
    ASSERT_EQ(items.size(), 2u);
    const auto& first = items[0].asDictionary();
    EXPECT_EQ(first.at("URLString").asString(), "https://example.com/article");
    EXPECT_EQ(first.at("URIDictionary").asDictionary().at("title").asString(),
              "Caf\xC3\xA9 \xE2\x98\x83 notes");
    EXPECT_EQ(first.at("ReadingList").asDictionary().at("DateAdded").asDate(),
              dateAt(1675418400));  // 2023-02-03 10:00 UTC
    EXPECT_TRUE(first.at("ReadingListNonSync").asDictionary().at("neverFetchMetadata").asBoolean());
}

TEST(PropertyListTest, WritesAndReadsFilesInEitherFormat) {
    const auto folder = testkit::TemporaryHome::root();
    const PropertyList value = PropertyList::Dictionary{{"name", "Lumora"}, {"count", 3}};
    for (Format format : {Format::xml, Format::binary}) {
        const auto path = folder / (format == Format::xml ? "a.plist" : "b.plist");
        value.writeFile(path, format, 0600);
        Format detected{};
        EXPECT_EQ(PropertyList::readFile(path, &detected), value);
        EXPECT_EQ(detected, format);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(PropertyListTest, ReadingAMissingFileNamesIt) {
    const auto path = testkit::TemporaryHome::root() / "absent.plist";
    try {
        PropertyList::readFile(path);
        FAIL() << "no error";
    } catch (const PropertyList::Error& error) {
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
}

TEST(PropertyListTest, DictionariesKeepInsertionOrderAndCompareWithoutIt) {
    PropertyList::Dictionary a{{"zebra", 1}, {"apple", 2}};
    a.set("mango", 3);
    a.set("zebra", 4);  // replaced in place
    EXPECT_EQ(a.keys(), (std::vector<std::string>{"zebra", "apple", "mango"}));
    EXPECT_EQ(PropertyList::fromData(PropertyList(a).toXML()).asDictionary().keys(), a.keys());

    // The same three pairs in another order compare equal, while keys() still tells the orders
    // apart. Code that depends on order has to compare the keys.
    const PropertyList::Dictionary b{{"mango", 3}, {"apple", 2}, {"zebra", 4}};
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.remove("apple"));
    EXPECT_FALSE(a.remove("apple"));
    EXPECT_FALSE(a == b);
}

TEST(PropertyListTest, AccessorsOfTheWrongTypeOrAMissingKeyThrowAClearError) {
    const PropertyList value = PropertyList::Dictionary{{"count", 3}};
    EXPECT_THROW(value.asArray(), PropertyList::Error);
    EXPECT_EQ(value.asDictionary().at("count").asReal(), 3.0) << "an integer serves as a real";
    try {
        value.asDictionary().at("count").asString();
        FAIL();
    } catch (const PropertyList::Error& error) {
        EXPECT_STREQ(error.what(), "Expected a string, found an integer.");
    }
    try {
        value.asDictionary().at("title");
        FAIL();
    } catch (const PropertyList::Error& error) {
        EXPECT_STREQ(error.what(), "The key \"title\" is missing.");
    }
    EXPECT_EQ(value.asDictionary().find("title"), nullptr);
    EXPECT_EQ(value.getIf<std::string>(), nullptr);
}

TEST(PropertyListTest, ValuesTheFormatsCannotCarryAreRefused) {
    EXPECT_THROW(PropertyList(std::string("a\0b", 3)).toXML(), PropertyList::Error);
    EXPECT_THROW(PropertyList(PropertyList::Dictionary{{std::string("k\0", 2), 1}}).toBinary(),
                 PropertyList::Error);
    // The constructor itself refuses this value, as it does not fit the signed 64-bit range.
    EXPECT_THROW(PropertyList(std::numeric_limits<std::uint64_t>::max()), PropertyList::Error);
    // 0xED opens a three-byte UTF-8 sequence, but 0x72 is not a continuation byte.
    EXPECT_THROW(PropertyList("\xED\x72").toBinary(), PropertyList::Error);
    EXPECT_THROW(PropertyList(PropertyList::Dictionary{{"\xFF", 1}}).toXML(), PropertyList::Error);

    PropertyList deep = PropertyList::Array{};
    // Starts from one empty array and wraps it kMaximumDepth + 5 times, which makes kMaximumDepth
    // + 6 levels. Building such a tree is allowed; it is the writer that enforces the limit.
    for (int i = 0; i < PropertyList::kMaximumDepth + 5; ++i) {
        deep = PropertyList::Array{deep};
    }
    EXPECT_THROW(deep.toXML(), PropertyList::Error);
}

namespace {

// Assembles a binary property list from raw objects: the 8-byte header, the objects, a table of
// 4-byte offsets and a 32-byte trailer. The caller encodes the objects, using references of
// referenceSize bytes. Given one object of the two bytes A1 00, that object starts at 8, the table
// at 10 and the trailer at 14, for 46 bytes in total. Nothing is validated, so broken references
// can be built on purpose.
std::string bplist(const std::vector<std::string>& objects, std::uint8_t referenceSize = 1) {
    std::string data = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        // Taken before the append, so it is the start of the object; the first is 8, just after
        // the header.
        offsets.push_back(static_cast<std::uint32_t>(data.size()));
        data += object;
    }
    const std::uint64_t table = data.size();
    for (auto offset : offsets) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data += static_cast<char>(offset >> shift);
        }
    }
    // Unset bytes stay zero, among them the root index at 16 to 23, so the first object is the
    // root. Byte 6 holds the offset size and has to match the 4 bytes written per table entry
    // above; changing one requires changing the other.
    std::string trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = static_cast<char>(referenceSize);
    // Writes the object count at 8 to 15 and the table position at 24 to 31, both as 8-byte
    // big-endian numbers. For i = 0 the shift is 56, the top byte; for i = 7 it is 0.
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<char>(static_cast<std::uint64_t>(objects.size()) >> (56 - 8 * i));
        trailer[24 + i] = static_cast<char>(table >> (56 - 8 * i));
    }
    return data + trailer;
}

// Makes depth nested arrays, the innermost empty, as plain text, so that the depth can go far past
// what the writer accepts.
std::string deepXML(int depth) {
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) {
        xml += "<array>";
    }
    for (int i = 0; i < depth; ++i) {
        xml += "</array>";
    }
    return xml + "</plist>";
}

// Builds a chain of one-element arrays in which object i refers to object i + 1 and the last one
// is empty. A depth of 3 gives object 0 pointing to 1, 1 pointing to 2, and an empty object 2. A
// depth below 1 still yields the one empty array.
std::string deepBinary(int depth) {
    std::vector<std::string> objects;
    for (int i = 0; i < depth - 1; ++i) {
        const std::uint32_t next = static_cast<std::uint32_t>(i + 1);
        objects.push_back(std::string("\xA1", 1) + static_cast<char>(next >> 24) +
                          static_cast<char>(next >> 16) + static_cast<char>(next >> 8) +
                          static_cast<char>(next));
    }
    objects.push_back(std::string("\xA0", 1));
    // References take 4 bytes because 100000 objects are more than the 65536 that 2 bytes can
    // number.
    return bplist(objects, 4);
}

const char* const kXMLHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";

}  // namespace

TEST(PropertyListTest, MalformedInputThrowsAndNeverCrashes) {
    const std::string xml = std::string(kXMLHead);
    // Explicit lengths keep NUL bytes inside the literals. A1 00 as object 0 is an array that
    // holds itself, and A1 01 with A1 00 form a loop of two, so a reader that followed references
    // without a check would not come to an end. In the string case 5F 10 FF announces 255
    // characters while three follow.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"plain text", "hello, world"},
        {"HTML", "<html><body>Not found</body></html>"},
        {"unclosed XML", xml + "<dict><key>URL</key><string>https://exa"},
        {"key without value", xml + "<dict><string>v</string></dict></plist>"},
        {"unknown element", xml + "<array><thing/></array></plist>"},
        {"raw NUL in XML", xml + std::string("<dict><key>a</key><string>x\0y</string></dict></plist>", 50)},
        {"NUL character reference", xml + "<dict><key>a&#0;b</key><string>x</string></dict></plist>"},
        {"XML nested 100000 deep", deepXML(100000)},
        {"XML nested just too deep", deepXML(PropertyList::kMaximumDepth + 1)},
        {"binary header only", "bplist00"},
        {"unsupported binary version", "bplist15" + std::string(40, '\0')},
        {"binary trailer with zero sizes", "bplist00" + std::string(40, '\0')},
        {"binary array referring to itself", bplist({std::string("\xA1\x00", 2)})},
        {"binary cycle of two", bplist({std::string("\xA1\x01", 2), std::string("\xA1\x00", 2)})},
        {"binary reference to no object", bplist({std::string("\xA1\x07", 2)})},
        {"binary string running past the end", bplist({std::string("\x5F\x10\xFF"
                                                                   "abc",
                                                                   6)})},
        {"binary ASCII string with NUL", bplist({std::string("\xD1\x01\x02", 3),
                                                 std::string("\x53"
                                                             "a\0b",
                                                             4),
                                                 "\x51x"})},
        {"binary UTF-16 string with NUL", bplist({std::string("\xA1\x01", 2), std::string("\x62\x00"
                                                                                          "a\x00\x00",
                                                                                          5)})},
        {"binary nested 100000 deep", deepBinary(100000)},
        {"binary keyed-archive reference", bplist({std::string("\xA1\x01", 2), std::string("\x80\x05", 2)})},
        // Text that is no UTF-8 would be written as a file that does not read again.
        {"XML string that is not UTF-8", xml + "<string>\xED\x72</string></plist>"},
        {"XML key that is not UTF-8", xml + "<dict><key>\xC3</key><string>x</string></dict></plist>"},
        {"binary ASCII string with a high byte", bplist({std::string("\xA1\x01", 2), "\x52\xFFx"})},
    };
    // A recursive reader without a limit would run out of stack on the cases nested 100000 deep,
    // which would end the process rather than throw. The expectation therefore covers the depth
    // limit too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(PropertyList::fromData(c.bytes), PropertyList::Error);
    }
    // Nesting within the limit is fine.
    EXPECT_NO_THROW(PropertyList::fromData(deepXML(PropertyList::kMaximumDepth - 1)));
    // One level below the limit is accepted in both formats, and the XML case above is refused at
    // one level beyond it. A depth equal to the limit is left unasserted.
    EXPECT_NO_THROW(PropertyList::fromData(deepBinary(PropertyList::kMaximumDepth - 1)));
}

// Random damage to valid files: each attempt either reads or throws
// PropertyList::Error; the sanitizers report anything worse.
TEST(PropertyListTest, DamagedFilesEitherReadOrThrow) {
    const PropertyList original = sampleTree(true);
    const std::string xml = original.toXML();
    const PropertyList::Data binary = original.toBinary();
    // A fixed seed, with plain remainders instead of distributions, makes the damage the same on
    // each run and across standard libraries, so a failure can be repeated.
    std::mt19937 random(20240131);
    int read = 0;
    int refused = 0;
    for (int attempt = 0; attempt < 4000; ++attempt) {
        // A fresh copy per attempt, so damage does not add up. Odd attempts take the binary form,
        // even ones the XML.
        std::vector<std::uint8_t> bytes =
            attempt % 2 ? binary : std::vector<std::uint8_t>(xml.begin(), xml.end());
        const int damage = 1 + static_cast<int>(random() % 6);
        // The resize case can cut at 0 and empty the buffer. The check then stops further edits,
        // as a remainder by a size of 0 is undefined.
        for (int d = 0; d < damage && !bytes.empty(); ++d) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 5) {
                case 0:
                    bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                    break;
                case 1:
                    bytes[at] = static_cast<std::uint8_t>(random());
                    break;
                case 2:
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 static_cast<std::uint8_t>(random()));
                    break;
                case 3:
                    bytes.resize(at);
                    break;
                default:  // the trailer and offset table of a binary file
                    // The size must be above 40 so that the index stays in range: with 41 bytes it
                    // runs from 40 down to 1.
                    if (bytes.size() > 40) {
                        bytes[bytes.size() - 1 - random() % 40] = static_cast<std::uint8_t>(random());
                    }
            }
        }
        try {
            const PropertyList value = PropertyList::fromData(std::span<const std::uint8_t>(bytes));
            // Counted before the tree is written again. If that writing threw, the attempt would
            // be counted in refused as well and the total would come to 4001, which the last check
            // catches.
            ++read;
            // Whatever was read can be written again.
            (void)value.toXML();
            (void)value.toBinary();
        } catch (const PropertyList::Error&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(read + refused, 4000);
}

TEST(PropertyListTest, BinaryDatesKeepMicrosecondsAndDistantDatesStayReadable) {
    const PropertyList precise = dateAt(1675418400, 123456);
    // The binary form keeps a date as a double counting seconds from 2001. Here that is about 697
    // million, where neighbouring doubles lie about 0.12 microseconds apart, so the exact
    // microsecond can be recovered by rounding.
    EXPECT_EQ(PropertyList::fromData(std::span<const std::uint8_t>(precise.toBinary())), precise);

    // 4001-01-01, a common "distant future" marker, lies beyond the clock's
    // range: it reads as a date far in the future, not as an error.
    const std::string distant = std::string(kXMLHead) + "<date>4001-01-01T00:00:00Z</date></plist>";
    const auto date = PropertyList::fromData(distant).asDate();
    // Twice the 2100 value is 8204889600 seconds, about the year 2230. It is a lower bound, which
    // leaves open the exact date that is returned.
    EXPECT_GT(date, dateAt(4102444800 * 2));
}

// ---- Coding ----

namespace {

enum class Sorting { queueOrder = 0, name = 1, progress = 2 };
enum class Mode { single, multiple };
inline constexpr std::pair<Mode, std::string_view> kModeNames[] = {{Mode::single, "single"},
                                                                   {Mode::multiple, "multiple"}};

}  // namespace

template <>
struct ZRRawRepresentable<Sorting>
    : ZRRawRepresentableCases<Sorting, Sorting::queueOrder, Sorting::name, Sorting::progress> {};
template <>
struct ZRRawRepresentable<Mode> : ZRStringRawRepresentable<Mode, kModeNames> {};

namespace {

struct Bookmark {
    std::string title;
    std::string address;
    // An empty optional is left out of the dictionary, and a missing key reads back as no value,
    // whereas a missing url is an error.
    std::optional<std::int64_t> visits;
    std::vector<std::string> tags;
    Sorting sorting = Sorting::queueOrder;
    Mode mode = Mode::single;

    // A stored name may differ from its member: address is kept under url. The order here is also
    // the order of the keys in the encoded dictionary, which a test below compares.
    static auto codingKeys() {
        return std::make_tuple(PropertyListCodingKey("title", &Bookmark::title),
                               PropertyListCodingKey("url", &Bookmark::address),
                               PropertyListCodingKey("visits", &Bookmark::visits),
                               PropertyListCodingKey("tags", &Bookmark::tags),
                               PropertyListCodingKey("sorting", &Bookmark::sorting),
                               PropertyListCodingKey("mode", &Bookmark::mode));
    }
    friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

// The other way of making a type codable.
struct Size {
    int width = 0;
    int height = 0;
    // Uses a pair of functions instead of coding keys. The two have to agree that width comes
    // first, as the array carries no names.
    PropertyList toPropertyList() const { return PropertyList::Array{width, height}; }
    static Size fromPropertyList(const PropertyList& list) {
        const auto& array = list.asArray();
        // Checked before indexing, since the array may have been read with some other number of
        // elements.
        if (array.size() != 2) {
            throw PropertyList::Error("A size has two numbers.");
        }
        return {static_cast<int>(array[0].asInteger()), static_cast<int>(array[1].asInteger())};
    }
    friend bool operator==(const Size&, const Size&) = default;
};

}  // namespace

TEST(PropertyListCodingTest, RecordsRoundTripWithTheirCodingKeys) {
    const std::vector<Bookmark> bookmarks{
        {"Lumora", "https://example.com", 3, {"video", "news"}, Sorting::progress, Mode::multiple},
        {"Other", "https://example.org", std::nullopt, {}, Sorting::name, Mode::single},
    };
    const PropertyList encoded = PropertyList::encode(bookmarks);
    const auto& second = encoded.asArray().at(1).asDictionary();
    EXPECT_EQ(second.keys(), (std::vector<std::string>{"title", "url", "tags", "sorting", "mode"}))
        << "an empty optional is left out";
    EXPECT_EQ(encoded.asArray().at(0).asDictionary().at("sorting").asInteger(), 2);
    EXPECT_EQ(encoded.asArray().at(0).asDictionary().at("mode").asString(), "multiple");

    const PropertyList reread = PropertyList::fromData(std::span<const std::uint8_t>(encoded.toBinary()));
    EXPECT_EQ(reread.decode<std::vector<Bookmark>>(), bookmarks);

    using Sizes = std::map<std::string, Size>;
    const Sizes sizes{{"small", {640, 360}}, {"large", {1920, 1080}}};
    EXPECT_EQ(PropertyList::encode(sizes).decode<Sizes>(), sizes);
}

TEST(PropertyListCodingTest, MalformedRecordsThrowErrorsThatNameTheField) {
    const PropertyList good = PropertyList::encode(
        Bookmark{"Lumora", "https://example.com", 1, {"a"}, Sorting::name, Mode::single});
    // Copies the valid record and alters one field, so each case that uses it fails for one
    // reason. Passing no value removes the key. Working on a copy leaves good unchanged for the
    // next case.
    const auto changed = [&](const std::string& key, std::optional<PropertyList> value) {
        PropertyList copy = good;
        if (value) {
            copy.asDictionary().set(key, *value);
        } else {
            copy.asDictionary().remove(key);
        }
        return copy;
    };
    // Messages are compared whole. The path grows as an error passes outward: in the tags case the
    // element adds [1], then the field puts its name in front, giving tags: [1]: before the plain
    // error text.
    const struct {
        const char* what;
        PropertyList value;
        const char* message;
    } cases[] = {
        {"not a dictionary", PropertyList("text"), "Expected a dictionary, found a string."},
        {"missing field", changed("url", std::nullopt), "url: The key \"url\" is missing."},
        {"wrong type", changed("title", 5), "title: Expected a string, found an integer."},
        {"wrong type in a list", changed("tags", PropertyList::Array{"a", true}),
         "tags: [1]: Expected a string, found a boolean."},
        {"wrong type in an optional", changed("visits", "many"),
         "visits: Expected an integer, found a string."},
        {"no such integer case", changed("sorting", 7), "sorting: No case has the raw value 7."},
        {"no such text case", changed("mode", "triple"), "mode: No case has the raw value triple."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.value.decode<Bookmark>();
            ADD_FAILURE() << "decoded";
        } catch (const PropertyList::Error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_THROW(PropertyList(PropertyList::Array{1}).decode<Size>(), PropertyList::Error);
    // 300 is above 255, the largest value of the target type, and must be refused rather than
    // wrapped to 44.
    EXPECT_THROW(PropertyList(300).decode<std::uint8_t>(), PropertyList::Error);
    EXPECT_EQ(changed("extra", 1).decode<Bookmark>().title, "Lumora") << "unknown keys are ignored";
}
