#include "ZRLumoraApplicationStateProvider.h"

#include "LumoraCore/ZRDownloadsController.h"

std::vector<ZRApplicationStateItem> ZRLumoraApplicationStateProvider::stateItems() const {
    auto items = ZRBasicApplicationStateProvider::stateItems();
    const auto queues = ZRDownloadsController::shared().applicationStateItemsDescribingQueues();
    items.insert(items.end(), queues.begin(), queues.end());
    return items;
}
