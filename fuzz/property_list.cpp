// Property lists in either format (preferences, .lci files, bookmarks), and
// what is read back from what they write.
#include "FuzzSupport.h"

#include "ZRCore/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PropertyList list;
    try {
        list = PropertyList::fromData(std::span<const std::uint8_t>(data, size));
    } catch (const PropertyList::Error&) {
        return 0;
    }
    // What was read writes, and what is written reads again.
    std::string xml;
    PropertyList::Data binary;
    try {
        xml = list.toXML();
        binary = list.toBinary();
    } catch (const PropertyList::Error&) {
        return 0;  // strings with NUL, which only the binary format could hold when read
    }
    try {
        PropertyList::fromData(xml);
        PropertyList::fromData(std::span<const std::uint8_t>(binary));
    } catch (const PropertyList::Error& error) {
        std::fprintf(stderr, "a written property list does not read again: %s\n", error.what());
        std::abort();
    }
    return 0;
}
