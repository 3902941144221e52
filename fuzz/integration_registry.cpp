// The online registry of custom integrations: a property list of entries,
// fetched from the network.
#include "FuzzSupport.h"

#include "ZRCore/URL.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Registry = CustomIntegrationsOnlineRegistry;
    try {
        const auto entries = Registry::decodeRegistry(fuzz::text(data, size));
        const auto url = URL::fromString("https://www.example.com/watch?v=1");
        for (const auto& entry : entries) {
            // What the application does with an entry: show its date, match a failed link.
            entry.lastUpdateDate();
            entry.canHandleURL(*url);
            if (!(Registry::Entry::decode(PropertyList(entry.dictionaryRepresentation())) == entry)) {
                __builtin_trap();
            }
        }
    } catch (const Registry::Error&) {
    }
    return 0;
}
