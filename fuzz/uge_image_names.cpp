// Names of images saved from pages: whatever a page puts in an image's URL
// must give one plain file name with one short extension.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/URL.h"
#include "ui/guided_extraction/ZRUGEImageItem.h"

namespace {

// Turns the input into a URL, derives an extension and a base name from it, and traps unless the
// sanitised name keeps that extension. Input that is no URL is skipped.
bool endsWithExtension(const std::string& name, const std::string& extension) {
    // The size test comes first because the index is unsigned: "png" with extension "png" would
    // give 3 - 3 - 1 and wrap. For "a.png" it gives 1, the dot.
    if (name.size() <= extension.size() || name[name.size() - extension.size() - 1] != '.') {
        return false;
    }
    // Case is ignored, so "a.PNG" ends with "png". The unsigned char parameters keep bytes above
    // 127 from reaching tolower as negative values.
    return std::equal(extension.begin(), extension.end(), name.end() - static_cast<long>(extension.size()),
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto url = URL::fromString(fuzz::text(data, size));
    if (!url) {
        return 0;
    }
    const std::string extension = ZRUGEImageFiles::savedExtension(*url);
    // One to ten characters, each alphanumeric, which also rules out a second dot or a slash
    // inside the extension.
    if (extension.empty() || extension.size() > 10 ||
        !std::all_of(extension.begin(), extension.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; })) {
        __builtin_trap();
    }
    const std::string name =
        ZRPathUtilities::sanitizedFileName(ZRUGEImageFiles::savedBaseName(*url), extension, *url);
    if (name.empty() || name.size() > 255 || name.front() == '.' || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || !endsWithExtension(name, extension)) {
        __builtin_trap();
    }
    return 0;
}
