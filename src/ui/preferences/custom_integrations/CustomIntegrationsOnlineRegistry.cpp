#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

#include <algorithm>

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRegex.h"

bool CustomIntegrationsOnlineRegistry::Entry::canHandleURL(const URL& url) const {
    try {
        return ZRRegex(supportedURLRegex, 1).matches(url.absoluteString());
    } catch (const std::exception&) {
        return false;
    }
}

CustomIntegrationsOnlineRegistry& CustomIntegrationsOnlineRegistry::shared() {
    static auto* registry = new CustomIntegrationsOnlineRegistry();
    return *registry;
}

void CustomIntegrationsOnlineRegistry::reload(Completion completion) {
    // No registry to fetch from yet: an empty list, told the way a fetch would tell it.
    DispatchQueue::main().async([this, completion = std::move(completion)] {
        entries_.clear();
        if (completion) {
            completion(Result(std::vector<Entry>{}));
        }
    });
}

void CustomIntegrationsOnlineRegistry::initialize() {
    shared().reload([](const Result& result) {
        if (const auto* failure = std::get_if<std::string>(&result)) {
            ZRLog("Could not load the custom integration registry: " + *failure);
            return;
        }
        const auto& entries = std::get<std::vector<Entry>>(result);
        ZRLog("Loaded " + std::to_string(entries.size()) + " entries of the custom integration registry");
        const auto installed = CustomIntegrationRegistry::shared().identifiers();
        const bool anyInstalled = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
            return std::find(installed.begin(), installed.end(), entry.identifier) != installed.end();
        });
        if (!anyInstalled) {
            ZRLog("No installed custom integration to update");
        }
    });
}
