/*
 * Stores records that pair a URL pattern with a script, and finds the one that serves a page. Each
 * record is decoded from a property list with checks on type and size and kept in an ordered list,
 * mirrored as one file per record in a folder. Adding, importing, replacing or removing a record
 * changes the list under the registry's mutex and then saves it; functions ending in Locked expect
 * the caller to hold that mutex. Patterns are compiled when set and swapped in atomically, so
 * matching on other threads does not need the lock.
 */
#include "LumoraCore/CustomIntegrationRegistry.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <system_error>

#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRegex.h"

namespace {

namespace fs = std::filesystem;

// dictionaryRepresentation writes these keys and decode reads them; a renamed one would make
// stored files fail to load or lose that value.
constexpr const char* kIdentifierKey = "identifier";
constexpr const char* kNameKey = "name";
constexpr const char* kCodeKey = "code";
constexpr const char* kPatternKey = "urlPattern";
constexpr const char* kDelayKey = "postLoadDelay";
constexpr const char* kVersionKey = "version";
constexpr const char* kOnlineKey = "isFromOnlineRegistry";
// Only in the store's files: the record's place in the list.
constexpr const char* kPositionKey = "position";
constexpr const char* kExtension = ".lci";
// The whole file may hold the code and a little more.
constexpr std::uintmax_t kMaximumFileSize = CustomIntegration::kMaximumCodeSize + 64 * 1024;

std::string newIdentifier() {
    gchar* uuid = g_uuid_string_random();
    std::string identifier = uuid;
    g_free(uuid);
    return identifier;
}

// Reads one text entry; maximum counts bytes, not characters. With required set, a missing entry
// throws, so the result then holds a value and decode may dereference it at once. Without it, a
// missing entry gives nullopt, but a wrong type or excess length still throws.
std::optional<std::string> text(const PropertyList::Dictionary& dictionary, const char* key,
                                std::size_t maximum, bool required) {
    const PropertyList* value = dictionary.find(key);
    if (!value) {
        if (required) {
            throw CustomIntegration::Error(std::string("The integration has no “") + key + "”.");
        }
        return std::nullopt;
    }
    if (!value->isString()) {
        throw CustomIntegration::Error(std::string("The integration’s “") + key + "” is not a text.");
    }
    if (value->asString().size() > maximum) {
        throw CustomIntegration::Error(std::string("The integration’s “") + key + "” is too long.");
    }
    return value->asString();
}

}  // namespace

// ---- CustomIntegration ----

std::optional<CustomIntegration::Version> CustomIntegration::Version::parse(std::string_view text) {
    Version version{0, 0, 0};
    int* parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t index = 0;
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        if (index == 3 || cursor == end) {
            return std::nullopt;
        }
        const auto [next, error] = std::from_chars(cursor, end, *parts[index]);
        // from_chars takes a minus sign, so negative parts are refused here; a number too large
        // for int comes back as an error.
        if (error != std::errc() || next == cursor || *parts[index] < 0) {
            return std::nullopt;
        }
        ++index;
        cursor = next;
        if (cursor == end) {
            return version;
        }
        if (*cursor != '.') {
            return std::nullopt;
        }
        ++cursor;
    }
}

std::string CustomIntegration::Version::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

CustomIntegration::Log& CustomIntegration::Log::shared() {
    static auto* log = new Log();
    return *log;
}

// The handler is looked up on delivery, not when the message is logged; with none set by then, the
// message is dropped. On the main thread, delivery happens before log returns.
void CustomIntegration::Log::log(std::string message) {
    // The console appends to its view without changing threads.
    auto deliver = [message = std::move(message)] {
        if (auto& handler = shared().handler) {
            handler(message);
        }
    };
    if (DispatchQueue::isMainThread()) {
        deliver();
    } else {
        DispatchQueue::main().async(std::move(deliver));
    }
}

CustomIntegration::CustomIntegration() : identifier(newIdentifier()) {}

// A pattern that fails to compile also clears the former compiled one, so the record stops
// matching at once.
void CustomIntegration::setUrlRegex(std::string pattern) {
    urlRegex_ = std::move(pattern);
    std::shared_ptr<const ZRRegex> compiled;
    // An empty pattern is not compiled: as a regular expression it would match every address.
    if (!urlRegex_.empty() && urlRegex_.size() <= kMaximumTextSize) {
        try {
            compiled = std::make_shared<const ZRRegex>(urlRegex_, ZRRegex::caseInsensitive);
        } catch (const ZRRegex::Error&) {
            // Kept as typed; it serves nothing until it compiles.
        }
    }
    // The engine matches links on its workers while the pane edits the pattern.
    std::atomic_store(&compiled_, std::move(compiled));
}

bool CustomIntegration::hasValidURLRegex() const {
    return std::atomic_load(&compiled_) != nullptr;
}

bool CustomIntegration::matches(const URL& url) const {
    // This copy keeps the expression alive while another thread sets a new pattern.
    const auto compiled = std::atomic_load(&compiled_);
    if (!compiled) {
        return false;
    }
    try {
        // PCRE2's match limit bounds the work; a pattern that reaches it throws.
        return compiled->matches(url.absoluteString());
    } catch (const ZRRegex::Error& error) {
        ZRLog(std::string("The pattern of a custom integration gave up on a page: ") + error.what());
        return false;
    }
}

PropertyList::Dictionary CustomIntegration::dictionaryRepresentation() const {
    // The pattern goes out as typed, even when it does not compile. The place in the list is not
    // among the entries; saveLocked adds it.
    return PropertyList::Dictionary{
        {kIdentifierKey, identifier},
        {kNameKey, name},
        {kCodeKey, code},
        {kPatternKey, urlRegex_},
        {kDelayKey, PropertyList(postLoadDelay)},
        {kVersionKey, version.text()},
        {kOnlineKey, isFromOnlineRegistry},
    };
}

// Builds a record from a property list, or throws Error at the first entry that breaks a rule.
// With patternMayBeInvalid, loadLocked takes back a pattern that was saved while it did not
// compile; otherwise the file would be set aside as damaged.
CustomIntegration CustomIntegration::decode(const PropertyList& list, bool patternMayBeInvalid) {
    if (!list.isDictionary()) {
        throw Error("The file holds no integration.");
    }
    const auto& dictionary = list.asDictionary();
    CustomIntegration integration;
    // A missing or empty identifier leaves the random one from the constructor.
    if (auto identifier = text(dictionary, kIdentifierKey, 256, false); identifier && !identifier->empty()) {
        integration.identifier = *identifier;
    }
    integration.name = *text(dictionary, kNameKey, kMaximumTextSize, true);
    if (integration.name.empty()) {
        throw Error("The integration has no name.");
    }
    integration.code = *text(dictionary, kCodeKey, kMaximumCodeSize, true);
    const std::string pattern = text(dictionary, kPatternKey, kMaximumTextSize, false).value_or("");
    integration.setUrlRegex(pattern);
    if (!pattern.empty() && !integration.hasValidURLRegex() && !patternMayBeInvalid) {
        throw Error("The integration’s URL pattern is not a valid regular expression.");
    }
    if (const PropertyList* delay = dictionary.find(kDelayKey)) {
        if (!delay->isInteger() && !delay->isReal()) {
            throw Error("The integration’s delay is not a number.");
        }
        const double seconds = delay->isInteger() ? static_cast<double>(delay->asInteger()) : delay->asReal();
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(seconds >= 0 && seconds <= static_cast<double>(kMaximumPostLoadDelay))) {
            throw Error("The integration’s delay is out of range.");
        }
        // Fractions are cut off: 2.9 becomes 2.
        integration.postLoadDelay = static_cast<std::int64_t>(seconds);
    }
    if (auto version = text(dictionary, kVersionKey, 64, false)) {
        auto parsed = Version::parse(*version);
        if (!parsed) {
            throw Error("The integration’s version is not valid.");
        }
        integration.version = *parsed;
    }
    if (const PropertyList* online = dictionary.find(kOnlineKey)) {
        if (!online->isBoolean()) {
            throw Error("The integration’s origin is not valid.");
        }
        integration.isFromOnlineRegistry = online->asBoolean();
    }
    return integration;
}

CustomIntegration CustomIntegration::decode(std::string_view bytes) {
    if (bytes.size() > kMaximumFileSize) {
        throw Error("The file is too large for an integration.");
    }
    try {
        // Parser failures are rethrown as Error, so importIntegration needs to catch one type
        // only.
        return decode(PropertyList::fromData(bytes));
    } catch (const PropertyList::Error& error) {
        throw Error(std::string("The file is no property list: ") + error.what());
    }
}

bool operator==(const CustomIntegration& a, const CustomIntegration& b) {
    return a.identifier == b.identifier && a.name == b.name && a.code == b.code &&
           a.postLoadDelay == b.postLoadDelay && a.version == b.version &&
           a.isFromOnlineRegistry == b.isFromOnlineRegistry && a.urlRegex_ == b.urlRegex_;
}

// ---- CustomIntegrationRegistry ----

CustomIntegrationRegistry& CustomIntegrationRegistry::shared() {
    static auto* registry = new CustomIntegrationRegistry(defaultFolder());
    return *registry;
}

// Points the one shared object at the default folder as it is now and loads again, so references
// to it stay valid.
void CustomIntegrationRegistry::resetSharedForTesting() {
    auto& registry = shared();
    std::lock_guard lock(registry.mutex_);
    registry.folder_ = defaultFolder();
    registry.loadLocked();
}

fs::path CustomIntegrationRegistry::defaultFolder() {
    return ZRFileUtilities::dataDirectory() / "lumora" / "integrations";
}

CustomIntegrationRegistry::CustomIntegrationRegistry(fs::path folder) : folder_(std::move(folder)) {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void CustomIntegrationRegistry::reload() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

// Replaces the whole list with what the folder holds; the caller holds mutex_. Records handed out
// before stay alive through their pointers but are no longer in the list, and their unsaved edits
// are absent from the new ones. A missing folder gives an empty list.
void CustomIntegrationRegistry::loadLocked() {
    integrations_.clear();
    std::error_code error;
    if (!fs::is_directory(folder_, error)) {
        return;
    }
    std::vector<std::pair<std::int64_t, Integration>> found;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        if (entry.path().extension() != kExtension || !entry.is_regular_file(error)) {
            continue;
        }
        // Each file has its own try, so a bad one is set aside and the rest still load.
        try {
            std::error_code sizeError;
            if (entry.file_size(sizeError) > kMaximumFileSize || sizeError) {
                throw CustomIntegration::Error("The file is too large for an integration.");
            }
            const PropertyList list = PropertyList::fromData(ZRFileUtilities::readFile(entry.path()));
            auto integration = std::make_shared<CustomIntegration>(CustomIntegration::decode(list, true));
            // Files without a position count as 0; ties are sorted by name below.
            std::int64_t position = 0;
            if (const PropertyList* stored = list.asDictionary().find(kPositionKey);
                stored && stored->isInteger()) {
                position = stored->asInteger();
            }
            // saveLocked writes to the path fileOf gives and removes other .lci files, so a
            // renamed copy would be deleted at the next save. A file without an identifier fails
            // here too, as decode gave it a random one.
            if (fileOf(*integration) != entry.path()) {
                throw CustomIntegration::Error("The file does not belong to the integration it holds.");
            }
            found.emplace_back(position, std::move(integration));
        } catch (const std::exception& failure) {
            // Kept aside, never deleted: the user may still want the code in it.
            fs::path aside = entry.path();
            // "x.lci" becomes "x.lci.damaged", whose extension is ".damaged", so later loads and
            // the clean-up in saveLocked pass it by.
            aside += ".damaged";
            std::error_code moveError;
            fs::rename(entry.path(), aside, moveError);
            ZRLog("The custom integration file " + entry.path().string() + " cannot be read (" +
                  failure.what() + "); it was kept as " + aside.string());
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
    });
    for (auto& [position, integration] : found) {
        integrations_.push_back(std::move(integration));
    }
}

// The same identifier gives the same path, which loading and saving depend on. The name is 64 hex
// digits plus ".lci", so an identifier like "../x" cannot lead out of the folder.
fs::path CustomIntegrationRegistry::fileOf(const CustomIntegration& integration) const {
    // The identifier comes from outside: its digest names the file.
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, integration.identifier.c_str(),
                                                  static_cast<gssize>(integration.identifier.size()));
    fs::path path = folder_ / (std::string(digest) + kExtension);
    g_free(digest);
    return path;
}

// Brings the folder in line with the list; the caller holds mutex_. Failures to make the folder or
// write a file are logged, not thrown, so callers do not learn of them.
void CustomIntegrationRegistry::saveLocked() {
    try {
        ZRFileUtilities::createDirectories(folder_);
    } catch (const std::exception& error) {
        ZRLog(std::string("Could not make the custom integrations folder: ") + error.what());
        return;
    }
    std::vector<fs::path> kept;
    for (std::size_t index = 0; index < integrations_.size(); ++index) {
        const auto& integration = *integrations_[index];
        auto dictionary = integration.dictionaryRepresentation();
        // The index is stored as the place: after the first of three records goes, the other two
        // move from 1 and 2 to 0 and 1, and both files are rewritten.
        dictionary.set(kPositionKey, PropertyList(static_cast<std::int64_t>(index)));
        const fs::path path = fileOf(integration);
        // Noted before writing, so that a failed write does not let the clean-up below delete the
        // older file.
        kept.push_back(path);
        const std::string bytes = PropertyList(std::move(dictionary)).toXML();
        std::error_code error;
        if (fs::exists(path, error)) {
            try {
                if (ZRFileUtilities::readFile(path) == bytes) {
                    continue;
                }
            } catch (const std::exception&) {
            }
        }
        try {
            ZRFileUtilities::writeFileAtomically(path, bytes, 0600);
        } catch (const std::exception& failure) {
            ZRLog("Could not save the custom integration " + integration.name + ": " + failure.what());
        }
    }
    // Deletes the files of removed records. An .lci file put into the folder since the last load
    // is not in kept and goes as well.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        if (entry.path().extension() == kExtension &&
            std::find(kept.begin(), kept.end(), entry.path()) == kept.end()) {
            std::error_code removeError;
            fs::remove(entry.path(), removeError);
        }
    }
}

void CustomIntegrationRegistry::save() {
    std::lock_guard lock(mutex_);
    saveLocked();
}

std::vector<CustomIntegrationRegistry::Integration> CustomIntegrationRegistry::integrations() const {
    std::lock_guard lock(mutex_);
    // Copies the pointers, not the records: callers share them with the registry.
    return integrations_;
}

std::vector<std::string> CustomIntegrationRegistry::identifiers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> identifiers;
    for (const auto& integration : integrations_) {
        identifiers.push_back(integration->identifier);
    }
    return identifiers;
}

CustomIntegrationRegistry::Integration CustomIntegrationRegistry::addIntegration() {
    auto integration = std::make_shared<CustomIntegration>();
    // decode refuses an empty name, so a record saved without one would not load again.
    integration->name = "New Integration";
    std::lock_guard lock(mutex_);
    integrations_.push_back(integration);
    saveLocked();
    return integration;
}

CustomIntegration CustomIntegrationRegistry::readIntegration(const URL& from) {
    const fs::path path = from.fileSystemPath();
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error)) {
        throw CustomIntegration::Error("The file cannot be opened.");
    }
    // Checked before reading, so that a huge file is not pulled into memory.
    if (fs::file_size(path, error) > kMaximumFileSize || error) {
        throw CustomIntegration::Error("The file is too large for an integration.");
    }
    std::string bytes;
    try {
        bytes = ZRFileUtilities::readFile(path);
    } catch (const std::exception& failure) {
        throw CustomIntegration::Error(std::string("The file cannot be read: ") + failure.what());
    }
    return CustomIntegration::decode(std::string_view(bytes));
}

CustomIntegrationRegistry::Integration CustomIntegrationRegistry::importIntegration(const URL& from) {
    try {
        return importIntegration(readIntegration(from));
    } catch (const CustomIntegration::Error& error) {
        ZRLog("Not an integration file: " + from.fileSystemPath().string() + " (" + error.what() + ")");
        return nullptr;
    }
}

CustomIntegrationRegistry::Integration CustomIntegrationRegistry::importIntegration(
    CustomIntegration integration) {
    auto record = std::make_shared<CustomIntegration>(std::move(integration));
    std::lock_guard lock(mutex_);
    // A record with the same identifier is replaced in its slot, so it keeps its place in the
    // list. The slot gets a new pointer; those who hold the old record keep it unchanged.
    auto same = std::find_if(integrations_.begin(), integrations_.end(), [&](const Integration& other) {
        return other->identifier == record->identifier;
    });
    if (same != integrations_.end()) {
        *same = record;
    } else {
        integrations_.push_back(record);
    }
    saveLocked();
    return record;
}

// Stores a copy, or answers false and adds nothing when no record has the identifier.
bool CustomIntegrationRegistry::replaceIntegration(const CustomIntegration& with) {
    std::lock_guard lock(mutex_);
    auto same = std::find_if(integrations_.begin(), integrations_.end(),
                             [&](const Integration& other) { return other->identifier == with.identifier; });
    if (same == integrations_.end()) {
        return false;
    }
    *same = std::make_shared<CustomIntegration>(with);
    saveLocked();
    return true;
}

CustomIntegrationRegistry::Integration CustomIntegrationRegistry::integration(
    std::string_view identifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& integration : integrations_) {
        if (integration->identifier == identifier) {
            return integration;
        }
    }
    return nullptr;
}

CustomIntegrationRegistry::Integration CustomIntegrationRegistry::integration(const URL& forPage) const {
    // integrations() holds the lock only to copy the list, so a slow pattern does not hold up
    // other threads. The first match in list order wins.
    for (const auto& integration : integrations()) {
        if (integration->matches(forPage)) {
            return integration;
        }
    }
    return nullptr;
}

void CustomIntegrationRegistry::removeIntegration(const CustomIntegration& integration) {
    std::lock_guard lock(mutex_);
    const auto before = integrations_.size();
    // Compares identifiers, so a copy of the record will do. The save that follows deletes its
    // file.
    std::erase_if(integrations_,
                  [&](const Integration& other) { return other->identifier == integration.identifier; });
    if (integrations_.size() != before) {
        saveLocked();
    }
}
