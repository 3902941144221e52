#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The history's XML document: a root "downloads" holding one "download"
// element per completed download, as the entries write and read them. Read
// from files the user picks, so it is outside input: a file that is no such
// document is refused whole with an error that says why, before anything of
// it is used. pugixml never loads external entities, and a document type
// declaration, which no export has, is refused rather than passed over.
namespace ZRHistoryDocument {

inline constexpr const char* kRootElementName = "downloads";
inline constexpr const char* kDownloadElementName = "download";
inline constexpr const char* kDefaultFileName = "Lumora History Export.xml";
// Larger files are not read: an export of a very large history with its
// pictures stays well below this.
inline constexpr std::uintmax_t kMaximumFileSize = std::uintmax_t(1) << 30;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parsed document and its download elements, in document order.
struct Contents {
    std::unique_ptr<pugi::xml_document> document;
    std::vector<pugi::xml_node> downloads;
};

// Throws Error: not well-formed XML, a document type declaration, or no
// download elements under a "downloads" root.
Contents parse(std::string_view text);
// The same for a file; also throws Error when it cannot be read or is larger
// than kMaximumFileSize.
Contents read(const std::filesystem::path& path);

// An empty document with its "downloads" root.
std::unique_ptr<pugi::xml_document> makeDocument();
// The document indented by two spaces, with its XML declaration (UTF-8).
std::string prettyPrintedXMLData(const pugi::xml_document& document);

}  // namespace ZRHistoryDocument
