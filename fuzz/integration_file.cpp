// An exported custom integration (.lci): an XML property list of one record.
#include "FuzzSupport.h"

#include "LumoraCore/CustomIntegrationRegistry.h"
#include "ZRCore/URL.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const CustomIntegration integration =
            CustomIntegration::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        // What the registry does with a record it accepted: store it, match pages.
        const CustomIntegration again =
            CustomIntegration::decode(PropertyList(integration.dictionaryRepresentation()));
        if (!(again == integration)) {
            __builtin_trap();
        }
        if (auto url = URL::fromString("https://www.example.com/watch?v=1")) {
            integration.matches(*url);
        }
    } catch (const CustomIntegration::Error&) {
    }
    return 0;
}
