// The extraction browser's stored bookmarks: a property list from the
// preferences file read as a list, and an address a user typed for one.
#include "FuzzSupport.h"

#include "ZRCore/PropertyList.h"
#include "ui/guided_extraction/ZRUGEBookmarks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto url = ZRUGEBookmarks::urlFromEnteredText(text)) {
        const std::string scheme = url->scheme();
        if (scheme != "javascript" && scheme != "http" && scheme != "https") {
            std::fprintf(stderr, "an entered address became a %s: URL\n", scheme.c_str());
            std::abort();
        }
    }
    std::vector<ZRUGEBookmark> bookmarks;
    try {
        bookmarks = PropertyList::fromData(text).decode<std::vector<ZRUGEBookmark>>();
    } catch (const PropertyList::Error&) {
        return 0;
    }
    // What was read is written in the same form and reads back the same.
    const auto again = PropertyList::encode(bookmarks).decode<std::vector<ZRUGEBookmark>>();
    if (again != bookmarks) {
        std::fprintf(stderr, "a bookmark list does not read back as it was written\n");
        std::abort();
    }
    return 0;
}
