#include "ZRCore/Localization.h"

#include <glib.h>
#include <libintl.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

std::once_flag g_installed;

// Texts reach GTK as UTF-8 whatever the locale's character set, for every
// domain that is looked up.
void bindUTF8Codeset(const std::string& domain) {
    // Never destroyed: worker threads may still localize an error while the process exits.
    static auto* mutex = new std::mutex;
    static auto* bound = new std::set<std::string>;
    std::lock_guard lock(*mutex);
    if (bound->insert(domain).second) {
        bind_textdomain_codeset(domain.c_str(), "UTF-8");
    }
}

// The translations of one compiled catalogue (.mo), converted to UTF-8.
using Catalogue = std::unordered_map<std::string, std::string>;

std::uint32_t readWord(const std::string& data, std::size_t offset, bool swapped) {
    std::uint32_t word = 0;
    std::memcpy(&word, data.data() + offset, sizeof word);
    return swapped ? GUINT32_SWAP_LE_BE(word) : word;
}

std::string charsetOf(const std::string& header) {
    const std::string key = "charset=";
    const std::size_t at = header.find(key);
    if (at == std::string::npos) {
        return "UTF-8";
    }
    const std::size_t begin = at + key.size();
    const std::size_t end = header.find_first_of(" ;\n", begin);
    return header.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Reads the GNU .mo layout: a header of 32-bit words, then tables of
// (length, offset) for the originals and the translations. Every offset is
// checked against the file, so a damaged file gives an empty catalogue.
std::shared_ptr<const Catalogue> readCatalogue(const std::string& file) {
    auto catalogue = std::make_shared<Catalogue>();
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        return catalogue;
    }
    const std::string data(contents, length);
    g_free(contents);
    if (data.size() < 20) {
        return catalogue;
    }
    const std::uint32_t magic = readWord(data, 0, false);
    if (magic != 0x950412de && magic != GUINT32_SWAP_LE_BE(0x950412de)) {
        return catalogue;
    }
    const bool swapped = magic != 0x950412de;
    const std::uint64_t count = readWord(data, 8, swapped);
    const std::uint64_t originals = readWord(data, 12, swapped);
    const std::uint64_t translations = readWord(data, 16, swapped);
    if (originals + count * 8 > data.size() || translations + count * 8 > data.size()) {
        return catalogue;
    }
    auto stringAt = [&](std::uint64_t table, std::uint64_t index) -> std::optional<std::string> {
        const std::uint64_t size = readWord(data, table + index * 8, swapped);
        const std::uint64_t offset = readWord(data, table + index * 8 + 4, swapped);
        if (offset + size > data.size()) {
            return std::nullopt;
        }
        // Plural entries hold their forms separated by NUL: the first is the singular.
        std::string text = data.substr(offset, size);
        return text.substr(0, text.find('\0'));
    };
    std::vector<std::pair<std::string, std::string>> entries;
    std::string charset = "UTF-8";
    for (std::uint64_t i = 0; i < count; ++i) {
        auto original = stringAt(originals, i);
        auto translation = stringAt(translations, i);
        if (!original || !translation) {
            return std::make_shared<Catalogue>();
        }
        if (original->empty()) {
            charset = charsetOf(*translation);
        } else if (!translation->empty() && original->find('\x04') == std::string::npos) {
            // Entries with a context ("context\x04text") are not ours.
            entries.emplace_back(std::move(*original), std::move(*translation));
        }
    }
    const bool utf8 =
        g_ascii_strcasecmp(charset.c_str(), "UTF-8") == 0 || g_ascii_strcasecmp(charset.c_str(), "utf8") == 0;
    for (auto& [original, translation] : entries) {
        if (!utf8) {
            gchar* converted = g_convert(translation.data(), static_cast<gssize>(translation.size()), "UTF-8",
                                         charset.c_str(), nullptr, nullptr, nullptr);
            if (!converted) {
                continue;
            }
            translation = converted;
            g_free(converted);
        }
        if (g_utf8_validate_len(translation.data(), translation.size(), nullptr)) {
            catalogue->emplace(std::move(original), std::move(translation));
        }
    }
    return catalogue;
}

std::shared_ptr<const Catalogue> catalogueAt(const std::string& file) {
    // Never destroyed, like the bound domains: lookups may still run on worker threads at exit.
    static auto* mutex = new std::mutex;
    static auto* cache = new std::map<std::string, std::shared_ptr<const Catalogue>>;
    {
        std::lock_guard lock(*mutex);
        if (auto found = cache->find(file); found != cache->end()) {
            return found->second;
        }
    }
    auto catalogue = readCatalogue(file);
    std::lock_guard lock(*mutex);
    return cache->emplace(file, std::move(catalogue)).first->second;
}

bool isNamePart(std::string_view text, bool allowDot) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!g_ascii_isalnum(c) && c != '_' && c != '-' && !(allowDot && c == '.')) {
            return false;
        }
    }
    return text.front() != '.';
}

// The folder names gettext would try for a locale, most specific first:
// language[_territory][.codeset][@modifier], the codeset also normalised
// ("UTF-8" as "utf8"). Empty for names that are not locale names, so a
// caller's text never reaches outside the catalogue folder.
std::vector<std::string> catalogueNames(std::string_view locale) {
    std::string_view rest = locale;
    std::string_view modifier;
    std::string_view codeset;
    std::string_view territory;
    if (const auto at = rest.find('@'); at != rest.npos) {
        modifier = rest.substr(at + 1);
        rest = rest.substr(0, at);
        if (!isNamePart(modifier, false)) {
            return {};
        }
    }
    if (const auto dot = rest.find('.'); dot != rest.npos) {
        codeset = rest.substr(dot + 1);
        rest = rest.substr(0, dot);
        if (!isNamePart(codeset, false)) {
            return {};
        }
    }
    if (const auto underscore = rest.find('_'); underscore != rest.npos) {
        territory = rest.substr(underscore + 1);
        rest = rest.substr(0, underscore);
        if (!isNamePart(territory, false)) {
            return {};
        }
    }
    const std::string_view language = rest;
    if (language.empty() || language == "C" || language == "POSIX") {
        return {};
    }
    for (char c : language) {
        if (!g_ascii_isalpha(c)) {
            return {};
        }
    }
    std::string normalised;
    bool digitsOnly = true;
    for (char c : codeset) {
        if (g_ascii_isalnum(c)) {
            normalised += g_ascii_tolower(c);
            digitsOnly = digitsOnly && g_ascii_isdigit(c);
        }
    }
    if (digitsOnly && !normalised.empty()) {
        normalised = "iso" + normalised;
    }
    std::vector<std::string> names;
    for (const bool withModifier : {true, false}) {
        if (withModifier && modifier.empty()) {
            continue;
        }
        for (const bool withTerritory : {true, false}) {
            if (withTerritory && territory.empty()) {
                continue;
            }
            std::vector<std::string_view> codesets;
            if (!codeset.empty()) {
                codesets.push_back(codeset);
            }
            if (!normalised.empty() && normalised != codeset) {
                codesets.push_back(normalised);
            }
            codesets.push_back({});
            for (const auto set : codesets) {
                std::string name(language);
                if (withTerritory) {
                    name += "_" + std::string(territory);
                }
                if (!set.empty()) {
                    name += "." + std::string(set);
                }
                if (withModifier) {
                    name += "@" + std::string(modifier);
                }
                names.push_back(std::move(name));
            }
        }
    }
    return names;
}

// gettext reads only the locale the process or thread runs in, and lets
// LANGUAGE override it; a locale named by the caller is looked up here
// instead, also when the system has no such locale installed.
std::optional<std::string> lookUpInLocale(const std::string& source, const std::string& domain,
                                          std::string_view locale) {
    const char* directory = bindtextdomain(domain.c_str(), nullptr);
    if (!directory) {
        return std::nullopt;
    }
    for (const auto& name : catalogueNames(locale)) {
        const std::string file = std::string(directory) + "/" + name + "/LC_MESSAGES/" + domain + ".mo";
        auto catalogue = catalogueAt(file);
        if (auto found = catalogue->find(source); found != catalogue->end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

// The source texts name parts of another desktop; the English catalogue
// gives the words of this one. It answers for C and for every text the
// user's own language leaves untranslated.
constexpr std::string_view kEnglish = "en";

std::string inEnglish(const std::string& source, const std::string& domain) {
    return lookUpInLocale(source, domain, kEnglish).value_or(source);
}

// Catalogues installed beside the program (share/locale next to the folder
// of the executable) win over the configured folder, so a build runs with
// its own.
std::string catalogueFolder() {
    gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
    if (executable) {
        gchar* folder = g_path_get_dirname(executable);
        gchar* prefix = g_path_get_dirname(folder);
        const std::string beside = std::string(prefix) + "/share/locale";
        g_free(prefix);
        g_free(folder);
        g_free(executable);
        const std::string probe =
            beside + "/" + std::string(kEnglish) + "/LC_MESSAGES/" + kLocalizationDomain + ".mo";
        if (g_file_test(probe.c_str(), G_FILE_TEST_IS_REGULAR)) {
            return beside;
        }
    }
    return LUMORA_LOCALEDIR;
}

}  // namespace

void ZRInstallLocalization(const char* localeDirectory) {
    std::call_once(g_installed, [localeDirectory] {
        const std::string folder = localeDirectory ? std::string(localeDirectory) : catalogueFolder();
        bindtextdomain(kLocalizationDomain, folder.c_str());
        bindUTF8Codeset(kLocalizationDomain);
    });
}

std::string Localized(std::string_view text, std::string_view domain, std::string_view locale) {
    ZRInstallLocalization();
    std::string source(text);
    const std::string domainName(domain.empty() ? kLocalizationDomain : domain);
    // gettext gives the catalogue's header for "" and would cut a text at a
    // NUL; a domain is a file name.
    if (source.empty() || source.find('\0') != std::string::npos || !isNamePart(domainName, true)) {
        return source;
    }
    if (!locale.empty()) {
        if (auto found = lookUpInLocale(source, domainName, locale)) {
            return *found;
        }
        return inEnglish(source, domainName);
    }
    bindUTF8Codeset(domainName);
    const char* translated = dgettext(domainName.c_str(), source.c_str());
    // gettext hands back the text it was given when nothing translates it.
    if (translated == source.c_str()) {
        return inEnglish(source, domainName);
    }
    return translated;
}

std::string ZRFormatted(std::string_view format, std::initializer_list<std::string_view> arguments) {
    static constexpr std::string_view placeholders[] = {"%@", "%ld", "%lu", "%d", "%i", "%s"};
    std::string result;
    result.reserve(format.size());
    auto next = arguments.begin();
    std::size_t position = 0;
    while (position < format.size()) {
        if (format[position] != '%') {
            result += format[position++];
            continue;
        }
        if (format.substr(position, 2) == "%%") {
            result += '%';
            position += 2;
            continue;
        }
        bool matched = false;
        for (const auto placeholder : placeholders) {
            if (format.substr(position, placeholder.size()) == placeholder) {
                if (next != arguments.end()) {
                    result += *next++;
                }
                position += placeholder.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            result += format[position++];
        }
    }
    return result;
}
