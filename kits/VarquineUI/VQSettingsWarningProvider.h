#pragma once

#include <string>
#include <vector>

#include "ZRCore/ZRObject.h"

// A setting that may explain why something fails, as the support dialog
// shows it: what it is, why it matters, and the preference pane (by its
// paneIdentifier) where the user changes it.
struct VQSettingsWarning {
    std::string title;
    std::string message;
    std::string paneIdentifier;

    friend bool operator==(const VQSettingsWarning&, const VQSettingsWarning&) = default;
};

// Adopted by whoever knows the application's risky settings (the application
// delegate); the support dialog asks it each time it needs the list, on the
// main thread. Held weakly.
class VQSettingsWarningProvider : public virtual ZRObject {
public:
    virtual ~VQSettingsWarningProvider() = default;
    // Computed afresh on every call, in the provider's order.
    virtual std::vector<VQSettingsWarning> potentiallyMisconfiguredSettings() const = 0;
};
