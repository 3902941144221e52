// File-name templates as the preferences file holds them (anyone may edit
// it): the split into tokens and text, and the names they give, which must
// always be one visible component of the download folder.
#include "FuzzSupport.h"

#include "LumoraCore/FileNameTokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const auto [format, title] = fuzz::split(input);
    if (FileNameTokenizer::join(FileNameTokenizer::split(format)) != format) {
        std::abort();
    }
    FileNameTokenizer::Values values;
    values.title = std::string(title);
    values.originalName = std::string(title.substr(0, title.size() / 2));
    values.site = std::string(title.substr(title.size() / 2));
    values.playlistIndex = static_cast<int>(size % 7);
    values.playlistCount = static_cast<int>(size % 11);
    for (const std::string_view extension : {"mp4", ""}) {
        const std::string name = FileNameTokenizer::fileName(format, values, extension);
        if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos || name.front() == '.') {
            std::abort();
        }
    }
    return 0;
}
