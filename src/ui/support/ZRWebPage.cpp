/*
 * Checks a web address and passes it on. open() reads the address from a preference; openAddress()
 * parses it, refuses what is not http or https with a host, and gives the rest to the opener that
 * was set or else to the workspace.
 */
#include "ui/support/ZRWebPage.h"

#include "ZRCore/URL.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRWorkspace.h"

namespace ZRWebPage {

namespace {

Opener& opener() {
    // Created on first use and never destroyed, so it stays usable while other static objects are
    // torn down at exit.
    static auto* opener = new Opener();
    return *opener;
}

}  // namespace

void setOpener(Opener newOpener) {
    opener() = std::move(newOpener);
}

bool openAddress(const std::string& address) {
    auto url = URL::fromString(address);
    if (!url || (url->scheme() != "https" && url->scheme() != "http") || !url->host() ||
        url->host()->empty()) {
        ZRLog("Not opening \"" + address + "\": it is no web address");
        return false;
    }
    if (const auto& custom = opener()) {
        return custom(url->absoluteString());
    }
    return ZRWorkspace::shared().openURL(*url);
}

bool open(const ZRPreferenceKey<std::string>& key) {
    return openAddress(ZRPreferences::shared().get(key));
}

}  // namespace ZRWebPage
