/*
 * Takes the links out of the text argument and passes them to the shared downloads controller in
 * one call; a missing or wrongly typed argument gives the same result as a text without links.
 */
#include "utils/apple_script/ZROpenAllURLsInTextCommand.h"

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/ZRString.h"

int ZROpenAllURLsInTextCommand::performDefaultImplementation() {
    const PropertyList* argument = arguments().find(kTextArgumentKey);
    if (!argument || !argument->isString()) {
        return kNoLinks;
    }
    const auto urls = allURLs(argument->asString());
    if (urls.empty()) {
        return kNoLinks;
    }
    ZRDownloadsController::shared().processLinks(urls, std::nullopt,
                                                 ZRDownloader::PostProcessingOption::defaultPreference);
    return kLinksHandedOver;
}
