#pragma once

#include <string>
#include <string_view>

// The gettext domain of every user-visible text; source texts are English.
inline constexpr const char* kLocalizationDomain = "lumora";

// Looks a text up in the given domain (the "bundle"), in the user's locale
// unless one is given (a POSIX locale name such as "de_DE.UTF-8"). Without a
// translation the English source text comes back unchanged.
std::string Localized(std::string_view text, std::string_view domain = kLocalizationDomain,
                      std::string_view locale = {});

// Binds the domain to the installed catalogues; idempotent.
void ZRInstallLocalization(const char* localeDirectory = LUMORA_LOCALEDIR);
