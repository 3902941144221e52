#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/Localization.h"

// Which gettext domain holds the texts of which component. A component
// registers its domain under its identifier ("com.quenbright.lumora" for the
// application) once at start-up; the domain is bound to its catalogue folder
// then, so Localized(text, domain) finds its translations. Any thread.
class ZRLocalizationCenter {
public:
    static ZRLocalizationCenter& shared();

    // Registering an identifier again moves it to the new domain.
    void registerBundle(std::string_view domain, std::string_view identifier,
                        const char* localeDirectory = LUMORA_LOCALEDIR);

    std::optional<std::string> domain(std::string_view identifier) const;
    // In the order they were first registered.
    std::vector<std::string> registeredIdentifiers() const;

    // The text looked up in the identifier's domain; the application's own
    // domain for an identifier nobody registered.
    std::string localized(std::string_view text, std::string_view identifier) const;

private:
    ZRLocalizationCenter() = default;

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> domains_;  // identifier, domain
};
