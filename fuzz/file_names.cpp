// File names servers and pages give: Content-Disposition headers and the
// sanitising that keeps every name one component of the download folder.
#include "FuzzSupport.h"

#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/FileUtilities.h"

namespace {

void checkName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name == "." || name == ".." || name.front() == '.') {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const URL link = *URL::fromString("https://cdn.example/files/clip.mp4");
    const std::string_view input = fuzz::text(data, size);
    const auto [first, rest] = fuzz::split(input);
    if (auto name = ZRPathUtilities::fileNameFromContentDisposition(input)) {
        checkName(ZRPathUtilities::sanitizedFileName(*name, {}, link));
    }
    // The first line as an extension, the rest as a wanted name.
    const std::string extension(first.substr(0, 16));
    checkName(ZRPathUtilities::sanitizedFileName(rest, extension));
    checkName(ZRPathUtilities::sanitizedFileName(rest, extension, link));
    checkName(ZRPathUtilities::sanitizedFileName(input));
    checkName(ZRFileUtilities::sanitizedFileName(input));
    return 0;
}
