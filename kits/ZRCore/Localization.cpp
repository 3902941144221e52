#include "ZRCore/Localization.h"

#include <libintl.h>
#include <locale.h>

#include <mutex>

namespace {

std::once_flag g_installed;

}  // namespace

void ZRInstallLocalization(const char* localeDirectory) {
    std::call_once(g_installed, [localeDirectory] {
        bindtextdomain(kLocalizationDomain, localeDirectory);
        bind_textdomain_codeset(kLocalizationDomain, "UTF-8");
    });
}

std::string Localized(std::string_view text, std::string_view domain, std::string_view locale) {
    ZRInstallLocalization();
    const std::string source(text);
    const std::string domainName(domain.empty() ? kLocalizationDomain : domain);
    if (locale.empty()) {
        return dgettext(domainName.c_str(), source.c_str());
    }
    // A per-call locale through the thread's locale object, so other threads
    // keep theirs.
    locale_t wanted = newlocale(LC_MESSAGES_MASK, std::string(locale).c_str(), nullptr);
    if (!wanted) {
        return source;
    }
    locale_t previous = uselocale(wanted);
    std::string result = dgettext(domainName.c_str(), source.c_str());
    uselocale(previous);
    freelocale(wanted);
    return result;
}
