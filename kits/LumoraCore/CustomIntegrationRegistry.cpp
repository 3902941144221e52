#include "LumoraCore/CustomIntegrationRegistry.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ZRCore/PropertyList.h"
#include "ZRCore/ZRLog.h"

namespace {

// Integrations are small scripts; anything bigger is not one.
constexpr std::uintmax_t kMaximumFileSize = 4 * 1024 * 1024;

std::optional<std::string> textEntry(const PropertyList::Dictionary& dictionary, std::string_view key) {
    const PropertyList* value = dictionary.find(key);
    if (!value || !value->isString()) {
        return std::nullopt;
    }
    return value->asString();
}

}  // namespace

CustomIntegrationRegistry& CustomIntegrationRegistry::shared() {
    static auto* registry = new CustomIntegrationRegistry();
    return *registry;
}

void CustomIntegrationRegistry::resetSharedForTesting() {
    auto& registry = shared();
    std::lock_guard lock(registry._mutex);
    registry._integrations.clear();
}

std::vector<CustomIntegration> CustomIntegrationRegistry::integrations() const {
    std::lock_guard lock(_mutex);
    return _integrations;
}

std::vector<std::string> CustomIntegrationRegistry::identifiers() const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> identifiers;
    for (const auto& integration : _integrations) {
        identifiers.push_back(integration.identifier);
    }
    return identifiers;
}

std::optional<CustomIntegration> CustomIntegrationRegistry::importIntegration(const URL& from) {
    const std::filesystem::path path = from.fileSystemPath();
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > kMaximumFileSize || error) {
        ZRLog("Not an integration file: " + path.string());
        return std::nullopt;
    }
    CustomIntegration integration;
    try {
        const PropertyList list = PropertyList::readFile(path);
        if (!list.isDictionary()) {
            ZRLog("Not an integration file (no dictionary): " + path.string());
            return std::nullopt;
        }
        const auto& dictionary = list.asDictionary();
        auto name = textEntry(dictionary, "name");
        auto code = textEntry(dictionary, "code");
        if (!name || name->empty() || !code) {
            ZRLog("Not an integration file (no name or code): " + path.string());
            return std::nullopt;
        }
        integration.name = *name;
        integration.code = *code;
        integration.urlPattern = textEntry(dictionary, "urlPattern").value_or("");
        if (const PropertyList* delay = dictionary.find("postLoadDelay");
            delay && (delay->isReal() || delay->isInteger())) {
            integration.postLoadDelay = std::max(0.0, delay->asReal());
        }
        integration.identifier = textEntry(dictionary, "identifier").value_or("");
    } catch (const PropertyList::Error& failure) {
        ZRLog("Not an integration file: " + path.string() + " (" + failure.what() + ")");
        return std::nullopt;
    }
    if (integration.identifier.empty()) {
        gchar* uuid = g_uuid_string_random();
        integration.identifier = uuid;
        g_free(uuid);
    }
    std::lock_guard lock(_mutex);
    std::erase_if(_integrations,
                  [&](const CustomIntegration& other) { return other.identifier == integration.identifier; });
    _integrations.push_back(integration);
    return integration;
}
