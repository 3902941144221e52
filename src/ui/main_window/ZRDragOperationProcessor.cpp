#include "ui/main_window/ZRDragOperationProcessor.h"

#include <system_error>

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRURLHandler.h"

namespace {

// A dropped text file is searched for links; nothing bigger than this is read.
constexpr std::uintmax_t kMaximumDroppedFileSize = 16 * 1024 * 1024;

std::string describe(const std::vector<URL>& urls) {
    std::string text = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        text += (i ? ", " : "") + ZRRedactedURLForLog(urls[i].absoluteString());
    }
    return text + "]";
}

}  // namespace

std::string ZRPasteboard::description() const {
    std::string text = "<pasteboard:";
    if (string) {
        text += " text of " + std::to_string(string->size()) + " bytes";
    }
    if (!urls.empty()) {
        text += (string ? ", " : " ") + std::to_string(urls.size()) + " URL items";
    }
    if (!string && urls.empty()) {
        text += " empty";
    }
    return text + ">";
}

bool ZRDragOperationProcessor::handlePasteboardContent(const ZRPasteboard& pasteboard) const {
    ZRLog("Processing " + pasteboard.description());
    if (auto urls = extractURLs(pasteboard)) {
        ZRLog("Found " + std::to_string(urls->size()) + " URLs: " + describe(*urls));
        return processURLs(*urls);
    }
    ZRLog("Found nothing. " + pasteboard.description());
    return false;
}

std::optional<std::vector<URL>> ZRDragOperationProcessor::extractURLs(const ZRPasteboard& pasteboard) const {
    std::vector<URL> found;
    if (!pasteboard.urls.empty()) {
        const URL& item = pasteboard.urls.front();
        if (!item.isFileURL()) {
            if (auto again = URL::fromString(item.absoluteString())) {
                found.push_back(*again);
            }
        } else if (item.fileSystemPath().string().ends_with(".webloc")) {
            if (auto address = _urlInWebLoc(item)) {
                found.push_back(*address);
            }
        } else {
            const auto path = item.fileSystemPath();
            std::error_code error;
            const auto size = path.empty() ? 0 : std::filesystem::file_size(path, error);
            if (!path.empty() && !error && size <= kMaximumDroppedFileSize) {
                try {
                    found = allURLs(ZRFileUtilities::readFile(path));
                } catch (const ZRFileUtilities::Error&) {
                    // An unreadable file holds no links.
                }
            }
        }
    } else if (pasteboard.string) {
        if (auto whole = URL::fromString(*pasteboard.string)) {
            found.push_back(*whole);
        } else {
            found = allURLs(*pasteboard.string);
        }
    }
    if (found.empty()) {
        return std::nullopt;
    }
    return found;
}

bool ZRDragOperationProcessor::processURLs(const std::vector<URL>& urls) const {
    if (urls.empty()) {
        return false;
    }
    ZRDownloadsController::shared().processLinks(urls, std::nullopt,
                                                 ZRDownloader::PostProcessingOption::defaultPreference);
    return true;
}

std::optional<URL> ZRDragOperationProcessor::_urlInWebLoc(const URL& file) {
    try {
        const PropertyList list = PropertyList::readFile(file.fileSystemPath());
        if (!list.isDictionary()) {
            throw PropertyList::Error("the root is no dictionary");
        }
        const PropertyList* entry = list.asDictionary().find("URL");
        if (!entry || !entry->isString()) {
            return std::nullopt;
        }
        return URL::fromString(entry->asString());
    } catch (const std::exception& error) {
        ZRLog("Can't process " + file.absoluteString() + " due to " + error.what());
        return std::nullopt;
    }
}
