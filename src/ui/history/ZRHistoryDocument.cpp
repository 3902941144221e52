/*
 * Turns bytes or a file into a checked document with its list of download elements, and makes and
 * prints the documents an export fills. read() tests the size, loads the file and passes the text
 * to parse(), so both ways in share the same checks on the content. In the other direction
 * makeDocument() gives a declaration and an empty root, the caller appends elements to that root,
 * and prettyPrintedXMLData() turns the result into text.
 */
#include "ui/history/ZRHistoryDocument.h"

#include <sstream>
#include <system_error>

#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"

namespace ZRHistoryDocument {

Contents parse(std::string_view text) {
    Contents contents;
    // On the heap, because the nodes in downloads are handles into this tree: moving Contents
    // moves only the pointer and leaves them valid.
    contents.document = std::make_unique<pugi::xml_document>();
    // parse_doctype keeps the declaration as a node, so that it can be refused.
    const auto result = contents.document->load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto);
    if (!result) {
        throw Error(LocalizedFormat("The file is not a valid XML document (%@ at byte %@).",
                                    {result.description(), std::to_string(result.offset)}));
    }
    for (const auto& node : contents.document->children()) {
        if (node.type() == pugi::node_doctype) {
            throw Error(
                Localized("The file declares a document type, which history exports never do. "
                          "It was not read."));
        }
    }
    // With another root the list stays empty, and the test below refuses the document.
    const auto root = contents.document->document_element();
    if (std::string_view(root.name()) == kRootElementName) {
        for (const auto& child : root.children(kDownloadElementName)) {
            contents.downloads.push_back(child);
        }
    }
    if (contents.downloads.empty()) {
        throw Error(Localized("There are no downloads in this XML document."));
    }
    return contents;
}

Contents read(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw Error(LocalizedFormat("The file could not be read (%@).", {error.message()}));
    }
    if (size > kMaximumFileSize) {
        throw Error(Localized("The file is too large to be a history export. It was not read."));
    }
    std::string text;
    try {
        text = ZRFileUtilities::readFile(path);
    } catch (const std::exception& failure) {
        throw Error(LocalizedFormat("The file could not be read (%@).", {failure.what()}));
    }
    // It may have grown since it was measured.
    if (text.size() > kMaximumFileSize) {
        throw Error(Localized("The file is too large to be a history export. It was not read."));
    }
    // pugixml parses its own copy of the buffer, so text may go when this returns.
    return parse(text);
}

std::unique_ptr<pugi::xml_document> makeDocument() {
    auto document = std::make_unique<pugi::xml_document>();
    auto declaration = document->append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    document->append_child(kRootElementName);
    return document;
}

std::string prettyPrintedXMLData(const pugi::xml_document& document) {
    std::ostringstream stream;
    // The encoding has to match the one makeDocument() declares. pugixml adds no second
    // declaration when the document already has one.
    document.save(stream, "  ", pugi::format_default, pugi::encoding_utf8);
    return stream.str();
}

}  // namespace ZRHistoryDocument
