/*
 * Keeps a mutex-guarded list from bundle identifiers to gettext domains, so that a text is looked
 * up in the domain of the bundle it belongs to. Registering sets up the domain in libintl and then
 * records it; a lookup resolves the identifier and passes the domain to Localized.
 */
#include "ZRCore/ZRLocalizationCenter.h"

#include <libintl.h>

#include <algorithm>

#include "ZRCore/ZRLog.h"

ZRLocalizationCenter& ZRLocalizationCenter::shared() {
    static auto* center = new ZRLocalizationCenter();
    return *center;
}

void ZRLocalizationCenter::registerBundle(std::string_view domain, std::string_view identifier,
                                          const char* localeDirectory) {
    ZRAssert(!domain.empty() && !identifier.empty(), "a bundle needs a domain and an identifier");
    const std::string domainName(domain);
    ZRInstallLocalization();
    // kLocalizationDomain is not rebound here even if a directory is given, and a null directory
    // leaves the domain's current binding alone.
    if (domainName != kLocalizationDomain && localeDirectory) {
        bindtextdomain(domainName.c_str(), localeDirectory);
    }
    // Texts reach GTK as UTF-8 whatever the locale's character set.
    bind_textdomain_codeset(domainName.c_str(), "UTF-8");

    std::lock_guard lock(mutex_);
    auto found = std::find_if(domains_.begin(), domains_.end(),
                              [&](const auto& entry) { return entry.first == identifier; });
    // Registering an identifier again changes its domain in place, so identifiers stay unique and
    // in order of first registration.
    if (found != domains_.end()) {
        found->second = domainName;
    } else {
        domains_.emplace_back(std::string(identifier), domainName);
    }
}

std::optional<std::string> ZRLocalizationCenter::domain(std::string_view identifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& [registered, domainName] : domains_) {
        if (registered == identifier) {
            return domainName;
        }
    }
    return std::nullopt;
}

std::vector<std::string> ZRLocalizationCenter::registeredIdentifiers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> identifiers;
    identifiers.reserve(domains_.size());
    for (const auto& entry : domains_) {
        identifiers.push_back(entry.first);
    }
    return identifiers;
}

std::string ZRLocalizationCenter::localized(std::string_view text, std::string_view identifier) const {
    // An unregistered identifier falls back to kLocalizationDomain. The lock taken in domain() is
    // released before Localized runs.
    return Localized(text, domain(identifier).value_or(kLocalizationDomain));
}
