#pragma once

#include <vector>

#include "ZRCore/ZRApplicationSetup.h"

// The state items of Lumora's support reports: the kit's own, then the
// engine's description of its queues.
class ZRLumoraApplicationStateProvider : public ZRBasicApplicationStateProvider {
public:
    std::vector<ZRApplicationStateItem> stateItems() const override;
};
