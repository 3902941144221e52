// A dropped .webloc file: a property list whose "URL" entry is the link.
#include "FuzzSupport.h"

#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A parse failure is a normal outcome for random bytes and ends in the catch; another type of
    // exception would leave the function and stop the run.
    try {
        const PropertyList list = PropertyList::fromData(std::span<const std::uint8_t>(data, size));
        if (!list.isDictionary()) {
            return 0;
        }
        const PropertyList* entry = list.asDictionary().find("URL");
        // find gives null when the key is absent, so that test comes before isString.
        if (!entry || !entry->isString()) {
            return 0;
        }
        if (auto url = URL::fromString(entry->asString())) {
            url->host();
            url->lastPathComponent();
        }
    } catch (const PropertyList::Error&) {
    }
    return 0;
}
