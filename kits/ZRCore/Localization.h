#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The gettext domain of every user-visible text; source texts are English.
inline constexpr const char* kLocalizationDomain = "lumora";

// Looks a text up in the given domain (the "bundle"), in the user's locale
// unless one is given (a POSIX locale name such as "de_DE.UTF-8"). Without a
// translation there, the domain's English catalogue answers (it holds the
// words of this desktop where the source texts name another's); the C
// locale reads it too. Without either, the source text comes back unchanged.
std::string Localized(std::string_view text, std::string_view domain = kLocalizationDomain,
                      std::string_view locale = {});

// Fills a format's placeholders in order: "%@", "%d", "%ld", "%lu", "%i" and
// "%s" each take the next argument; "%%" is a percent sign. Missing arguments
// leave their placeholder empty, spare ones are ignored.
std::string ZRFormatted(std::string_view format, std::initializer_list<std::string_view> arguments);

// The localised format, filled. Numbers are passed as text (std::to_string).
inline std::string LocalizedFormat(std::string_view format,
                                   std::initializer_list<std::string_view> arguments) {
    return ZRFormatted(Localized(format), arguments);
}

// Binds the domain to the installed catalogues once: those in the folder
// given, else those beside the program (share/locale next to the folder of
// the executable) when it has them, else the configured folder.
void ZRInstallLocalization(const char* localeDirectory = nullptr);
