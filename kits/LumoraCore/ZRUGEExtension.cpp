/*
 * Gathers the site extensions from the downloader and extractor classes as plain pointers, so an
 * extension that two classes share is listed twice.
 */
#include "LumoraCore/ZRUGEExtension.h"

#include "LumoraCore/ZRDownloader.h"

std::vector<const ZRUGEExtension*> ZRUGEExtension::allExtensions() {
    std::vector<const ZRUGEExtension*> extensions;
    for (const auto& list : {ZRDownloader::availableDownloaders(), ZRDownloader::availableExtractors()}) {
        for (const ZRDownloaderClass* type : list) {
            if (type->ugeExtension) {
                extensions.push_back(type->ugeExtension);
            }
        }
    }
    return extensions;
}
