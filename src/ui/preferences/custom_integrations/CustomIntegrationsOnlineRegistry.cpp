/*
 * Fetches a property list of published integrations, keeps the last good one in entries_, and
 * installs or updates integrations from it. initialize() chains the steps: reload() downloads and
 * decodes the list, then update() downloads newer versions of what is installed. Downloads and
 * decoding of integrations run on a worker queue, while changes to the installed set and to
 * updates_ are queued to the main thread. Addresses pass acceptableAddress(), and an empty address
 * means refusal throughout. Downloads, fields and entry counts have limits, and a broken answer
 * leaves the previous list in place.
 */
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <set>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/HTTPClient.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRExceptionCatcher.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRRegex.h"

namespace {

using Entry = CustomIntegrationsOnlineRegistry::Entry;
using Error = CustomIntegrationsOnlineRegistry::Error;

// The fields in the order of the registry's dictionaries.
constexpr std::array<std::pair<const char*, std::string Entry::*>, 9> kFields{{
    {"name", &Entry::name},
    {"host", &Entry::host},
    {"sampleLink", &Entry::sampleLink},
    {"comment", &Entry::comment},
    {"integrationFileName", &Entry::integrationFileName},
    {"integrationUUID", &Entry::integrationUUID},
    {"lastUpdateDateString", &Entry::lastUpdateDateString},
    {"supportedURLRegex", &Entry::supportedURLRegex},
    {"version", &Entry::version},
}};

// The IPv6 address is listed with and without brackets, so either spelling of the host is
// recognised.
bool isLoopbackHost(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

// The digit check comes first because from_chars alone would take "-5" and would read "12x" as 12.
// The callers pass at most four characters, which fit an int.
std::optional<int> number(std::string_view digits) {
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// The name is appended to the base address, so it has to stay a plain relative path. The allowed
// characters leave out "?", "#", "%" and ":", which could change the meaning of the address.
bool isAcceptableFileName(std::string_view name) {
    if (name.empty() || name.size() > 1024 || name.front() == '/') {
        return false;
    }
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.' || c == '/';
    });
    if (!plain) {
        return false;
    }
    // Walks the segments between slashes. "sub/a.lci" gives "sub" and "a.lci", and then start is
    // 10, past the size of 9. The "<=" lets "a/" reach one more round, whose empty segment is
    // refused; ".." would climb out of the base folder.
    for (std::size_t start = 0; start <= name.size();) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// On a worker: the integration at the entry's address, marked as the
// registry's; throws Error.
CustomIntegration fetchIntegration(const Entry& entry, const std::string& address) {
    // integrationAddress() returns empty text for a bad file name or an address it does not
    // accept; this is where that turns into an error the user can read.
    if (address.empty()) {
        throw Error("The integration “" + entry.name + "” has no acceptable address.");
    }
    auto request = ZRHTTPClient::Request::get(address);
    request.timeout = CustomIntegrationsOnlineRegistry::kTimeout;
    // A little over the largest integration file, so that decoding tells it is too large.
    static constexpr std::size_t limit = CustomIntegration::kMaximumCodeSize + 128 * 1024;
    std::string body;
    // Takes no more than the room left: with 10 bytes left, a chunk of 100 adds 10. Returning
    // false at the limit then asks for no more data.
    request.bodySink = [&body](std::string_view bytes) {
        body.append(bytes.substr(0, limit - std::min(limit, body.size())));
        return body.size() < limit;
    };
    auto result = ZRHTTPClient::shared().performSynchronously(std::move(request));
    // A body that reached the limit was cut off here on purpose, so an error reported with it is
    // no download failure; decode() below judges the bytes instead.
    if (result.error && body.size() < limit) {
        throw Error("The integration “" + entry.name + "” could not be downloaded: " + result.error->text);
    }
    CustomIntegration integration;
    try {
        integration = CustomIntegration::decode(std::string_view(body));
    } catch (const CustomIntegration::Error& error) {
        throw Error("The integration “" + entry.name + "” could not be read: " + error.what());
    }
    // Installed under another identifier it could take the place of an
    // unrelated integration, and the registry could never find it again.
    if (integration.identifier != entry.integrationUUID) {
        throw Error("The integration “" + entry.name + "” is another one than the registry lists.");
    }
    // The mark is what allows update() to replace this integration later.
    integration.isFromOnlineRegistry = true;
    return integration;
}

// Log text only: entries A and B with identifiers 1 and 2 print as "success([A [1], B [2]])".
std::string printed(const CustomIntegrationsOnlineRegistry::Result& result) {
    if (const auto* failure = std::get_if<std::string>(&result)) {
        return "failure(" + *failure + ")";
    }
    std::string text = "success([";
    const auto& entries = std::get<std::vector<Entry>>(result);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += (i ? ", " : "") + entries[i].name + " [" + entries[i].integrationUUID + "]";
    }
    return text + "])";
}

}  // namespace

// Stands in for a date that cannot be read and compares earlier than any date lastUpdateDate() can
// parse, so such entries count as the oldest.
std::chrono::system_clock::time_point CustomIntegrationsOnlineRegistry::distantPast() {
    return std::chrono::system_clock::time_point::min();
}

// Expects exactly the form "2024-03-05": ten characters with dashes at positions 4 and 7. Anything
// else, including a day such as "2023-02-30", gives distantPast() and no error.
std::chrono::system_clock::time_point Entry::lastUpdateDate() const {
    const std::string_view text = lastUpdateDateString;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return distantPast();
    }
    const auto year = number(text.substr(0, 4));
    const auto month = number(text.substr(5, 2));
    const auto day = number(text.substr(8, 2));
    // The clock's nanoseconds span a few centuries either side of 1970.
    if (!year || !month || !day || *year < 1900 || *year > 2200) {
        return distantPast();
    }
    // GLib refuses days a month does not have.
    GDateTime* date = g_date_time_new_local(*year, *month, *day, 0, 0, 0);
    if (!date) {
        return distantPast();
    }
    // The instant is midnight in the user's own time zone, so the same text means a different
    // moment in another zone.
    const auto seconds = g_date_time_to_unix(date);
    g_date_time_unref(date);
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The pattern comes from the downloaded list, so it is bounded in length and in matching effort. A
// pattern that is empty, too long, or fails to compile or run counts as no match; the caller sees
// no exception.
bool CustomIntegrationsOnlineRegistry::patternMatches(std::string_view pattern, const URL& url) {
    // Verbs at the start of a pattern could lift the limit set here.
    if (pattern.empty() || pattern.size() > kMaximumFieldSize || pattern.starts_with("(*")) {
        return false;
    }
    bool matches = false;
    const auto failure = ZRExceptionCatcher::performBlock([&] {
        // The limit has to stand at the very front, since the regex engine reads such settings
        // only there.
        const ZRRegex regex("(*LIMIT_MATCH=" + std::to_string(kMatchLimit) + ")" + std::string(pattern),
                            ZRRegex::caseInsensitive);
        matches = regex.matches(url.absoluteString());
    });
    if (failure) {
        ZRDebugLog("A registry pattern failed: " + *failure);
        return false;
    }
    return matches;
}

bool Entry::canHandleURL(const URL& url) const {
    return patternMatches(supportedURLRegex, url);
}

// Uses the same table as decode(), so the two stay inverse. A field added to the table is written
// here and at the same time becomes required when reading.
PropertyList::Dictionary Entry::dictionaryRepresentation() const {
    PropertyList::Dictionary dictionary;
    for (const auto& [key, field] : kFields) {
        dictionary.set(key, this->*field);
    }
    return dictionary;
}

// Strict on purpose of keeping entries complete: each field in the table has to be present, be
// text and fit the size limit. Empty text is accepted, and keys outside the table are ignored.
Entry Entry::decode(const PropertyList& list) {
    if (!list.isDictionary()) {
        throw Error("A registry entry is not a dictionary.");
    }
    const auto& dictionary = list.asDictionary();
    Entry entry;
    for (const auto& [key, field] : kFields) {
        const PropertyList* value = dictionary.find(key);
        if (!value) {
            throw Error(std::string("A registry entry has no “") + key + "”.");
        }
        const auto* text = value->getIf<std::string>();
        if (!text) {
            throw Error(std::string("The “") + key + "” of a registry entry is not text.");
        }
        if (text->size() > kMaximumFieldSize) {
            throw Error(std::string("The “") + key + "” of a registry entry is too long.");
        }
        entry.*field = *text;
    }
    return entry;
}

// Size is checked before parsing and the entry count before any entry is built, which bounds the
// work. One bad entry throws and rejects the whole list, so callers get either all entries or an
// error.
std::vector<Entry> CustomIntegrationsOnlineRegistry::decodeRegistry(std::string_view bytes) {
    if (bytes.size() > kMaximumRegistrySize) {
        throw Error("The registry is too large.");
    }
    PropertyList list;
    try {
        list = PropertyList::fromData(bytes);
    } catch (const PropertyList::Error& error) {
        throw Error(std::string("The registry is not a property list: ") + error.what());
    }
    const auto* array = list.getIf<PropertyList::Array>();
    if (!array) {
        throw Error("The registry is not a list of entries.");
    }
    if (array->size() > kMaximumEntryCount) {
        throw Error("The registry has too many entries.");
    }
    std::vector<Entry> entries;
    entries.reserve(array->size());
    for (const auto& item : *array) {
        entries.push_back(Entry::decode(item));
    }
    return entries;
}

CustomIntegrationsOnlineRegistry& CustomIntegrationsOnlineRegistry::shared() {
    // Allocated once and never deleted, so queued blocks and request callbacks that use it cannot
    // outlive it, even while the program exits.
    static auto* registry = new CustomIntegrationsOnlineRegistry();
    return *registry;
}

// Empties the shared object in place, so references to it stay valid. No notification is posted.
void CustomIntegrationsOnlineRegistry::resetSharedForTesting() {
    shared().entries_.clear();
    shared().updates_.clear();
}

// Returns without a notification when there is nothing to dismiss, so observers hear only of real
// changes.
void CustomIntegrationsOnlineRegistry::dismissUpdates() {
    if (updates_.empty()) {
        return;
    }
    updates_.clear();
    NotificationCenter::defaultCenter().post(kUpdatesDidChangeNotification, this);
}

// Keeps one record per identifier. After updates from 1 to 2 and from 2 to 3, only the name and
// new version are overwritten, so the record reads from 1 to 3 until it is dismissed.
void CustomIntegrationsOnlineRegistry::recordUpdate(Update update) {
    auto same = std::find_if(updates_.begin(), updates_.end(),
                             [&](const Update& other) { return other.identifier == update.identifier; });
    if (same == updates_.end()) {
        updates_.push_back(std::move(update));
    } else {
        same->name = std::move(update.name);
        same->newVersion = std::move(update.newVersion);
    }
    NotificationCenter::defaultCenter().post(kUpdatesDidChangeNotification, this);
}

namespace {

// Returns the address unchanged or empty text. https passes for any host, plain http only for a
// loopback host, which allows a local test server.
std::string acceptableAddress(const std::string& address) {
    const auto url = URL::fromString(address);
    if (!url || !url->host()) {
        return {};
    }
    if (url->scheme() == "https" || (url->scheme() == "http" && isLoopbackHost(*url->host()))) {
        return address;
    }
    return {};
}

}  // namespace

std::string CustomIntegrationsOnlineRegistry::registryAddress() {
    return acceptableAddress(ZRPreferences::shared().get(kBaseAddressKey) + std::string(kRegistryFileName));
}

std::string CustomIntegrationsOnlineRegistry::integrationAddress(const Entry& entry) {
    if (!isAcceptableFileName(entry.integrationFileName)) {
        return {};
    }
    // The parts are joined without a separator, and the file name cannot start with a slash, so
    // the base setting has to end with one.
    return acceptableAddress(ZRPreferences::shared().get(kBaseAddressKey) + entry.integrationFileName);
}

// Works on copies of the lists taken before the worker starts, so a reload() meanwhile does not
// disturb the loop. Failures of single entries are collected and the others go on.
void CustomIntegrationsOnlineRegistry::update(UpdateCompletion completion) {
    auto entries = entries_;
    auto installed = CustomIntegrationRegistry::shared().integrations();
    // The addresses are read here: the preferences belong to the main thread.
    std::vector<std::string> addresses;
    for (const auto& entry : entries) {
        addresses.push_back(integrationAddress(entry));
    }
    DispatchQueue::global().async([entries = std::move(entries), installed = std::move(installed),
                                   addresses = std::move(addresses), completion = std::move(completion)] {
        std::vector<std::string> errors;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            const auto it = std::find_if(installed.begin(), installed.end(), [&](const auto& integration) {
                return integration->identifier == entry.integrationUUID;
            });
            // The list also holds integrations the user never installed; an update does not add
            // them.
            if (it == installed.end()) {
                continue;
            }
            // Only what came from the registry unchanged is the registry's to replace.
            if (!(*it)->isFromOnlineRegistry) {
                ZRLog("Not updating " + (*it)->name + " [" + (*it)->identifier +
                      "]: it was not installed from the registry or was edited since.");
                continue;
            }
            const auto remote = CustomIntegration::Version::parse(entry.version);
            const auto local = (*it)->version;
            // An entry whose version cannot be parsed is skipped, and so is one equal to or lower
            // than the installed version: there is no downgrade.
            if (!remote || !(local < *remote)) {
                continue;
            }
            ZRLog("Will be updating " + (*it)->name + " [" + (*it)->identifier + "] as local version " +
                  local.text() + " is lower than remote " + entry.version + ".");
            try {
                auto integration = fetchIntegration(entry, addresses[i]);
                DispatchQueue::main().async([integration = std::move(integration)] {
                    // The user may have edited it while it was downloading.
                    const auto current =
                        CustomIntegrationRegistry::shared().integration(integration.identifier);
                    // The lookup also covers an integration removed during the download, which
                    // must not come back through an update.
                    if (!current || !current->isFromOnlineRegistry) {
                        return;
                    }
                    // Read before the replacement, which may change or drop the object that
                    // current points to.
                    const std::string oldVersion = current->version.text();
                    CustomIntegrationRegistry::shared().replaceIntegration(integration);
                    CustomIntegration::Log::shared().log("Updated the custom integration “" +
                                                         integration.name + "” to version " +
                                                         integration.version.text() + ".");
                    shared().recordUpdate(
                        {integration.identifier, integration.name, oldVersion, integration.version.text()});
                });
            } catch (const Error& error) {
                errors.emplace_back(error.what());
            }
        }
        // Runs on the worker, not the main thread. The replacements queued above may still be
        // waiting at this point, so the completion tells that the downloads are over, not that the
        // new versions are in place.
        if (completion) {
            completion(errors);
        }
    });
}

void CustomIntegrationsOnlineRegistry::install(const Entry& entry, InstallCompletion completion) {
    // The address is worked out in the capture list, on the calling thread, because it reads the
    // preferences; the worker gets the finished text.
    DispatchQueue::global().async(
        [entry, address = integrationAddress(entry), completion = std::move(completion)] {
            std::optional<CustomIntegration> integration;
            std::optional<std::string> failure;
            try {
                integration = fetchIntegration(entry, address);
            } catch (const Error& error) {
                failure = error.what();
            }
            // Import and completion share one main-thread block, so the integration is already in
            // place when the completion runs. failure is empty on success. The block is mutable
            // because the captured integration is moved out.
            DispatchQueue::main().async([integration = std::move(integration), failure = std::move(failure),
                                         completion = std::move(completion)]() mutable {
                if (integration) {
                    CustomIntegrationRegistry::shared().importIntegration(std::move(*integration));
                }
                if (completion) {
                    completion(failure);
                }
            });
        });
}

void CustomIntegrationsOnlineRegistry::reload(Completion completion) {
    // The common end of all paths: only a decoded list replaces entries_, then the completion gets
    // the result either way. Capturing this relies on the shared object never being deleted.
    auto finish = [this, completion = std::move(completion)](Result result) {
        if (auto* entries = std::get_if<std::vector<Entry>>(&result)) {
            entries_ = *entries;
        }
        if (completion) {
            completion(result);
        }
    };
    const std::string address = registryAddress();
    if (address.empty()) {
        // Queued, not called directly, so the completion does not run before reload() has
        // returned.
        DispatchQueue::main().async(
            [finish] { finish(Result(std::string("The registry’s address is not a secure web address."))); });
        return;
    }
    auto request = ZRHTTPClient::Request::get(address);
    request.timeout = kTimeout;
    // Every reload asks the server itself: no cache on the way may answer.
    request.headers.set("Cache-Control", "no-cache");
    request.headers.set("Pragma", "no-cache");
    // The answer is read up to the registry's limit, never further.
    auto body = std::make_shared<std::string>();
    auto tooLarge = std::make_shared<bool>(false);
    request.bodySink = [body, tooLarge](std::string_view bytes) {
        // The chunk that would pass the limit is dropped whole and the transfer stopped. A body of
        // exactly the limit is still accepted, matching the check in decodeRegistry().
        if (body->size() + bytes.size() > kMaximumRegistrySize) {
            *tooLarge = true;
            return false;
        }
        body->append(bytes);
        return true;
    };
    ZRHTTPClient::shared().start(std::move(request), [finish, body, tooLarge](ZRHTTPClient::Result result) {
        // Checked before the error: a transfer stopped by the sink may report one too, and the
        // size is the reason worth showing.
        if (*tooLarge) {
            finish(Result(std::string("The registry is too large.")));
            return;
        }
        if (result.error) {
            finish(Result(result.error->text));
            return;
        }
        // The status is not looked at: an error page is no registry either.
        try {
            finish(Result(decodeRegistry(*body)));
        } catch (const Error& error) {
            finish(Result(std::string(error.what())));
        }
    });
}

// Goes on to the update check even when the reload failed, using whatever entries are held. If no
// list was ever received, nothing counts as installed from it and the check ends early.
void CustomIntegrationsOnlineRegistry::initialize() {
    shared().reload([](const Result& result) {
        ZRLog("Received custom integrations online registry: " + printed(result));
        // The entries of the last good registry, which may be older than this answer.
        std::set<std::string> listed;
        for (const auto& entry : shared().entries()) {
            listed.insert(entry.integrationUUID);
        }
        std::set<std::string> installed;
        // Keeps only identifiers that are both installed and listed; the set decides whether
        // update() is worth starting and gives the count for the log.
        for (const auto& identifier : CustomIntegrationRegistry::shared().identifiers()) {
            if (listed.contains(identifier)) {
                installed.insert(identifier);
            }
        }
        if (installed.empty()) {
            ZRLog("Not checking for custom integration updates as none are installed.");
            return;
        }
        ZRLog("Found " + std::to_string(installed.size()) + " installed custom integrations.");
        shared().update([](const std::vector<std::string>& errors) {
            // The log shows the failures, joined by commas; empty brackets mean that no download
            // failed, also when nothing was due.
            std::string list;
            for (const auto& error : errors) {
                list += (list.empty() ? "" : ", ") + error;
            }
            ZRLog("Updated custom integrations with [" + list + "].");
        });
    });
}
