#include "ui/main_window/ZRQueueManagerBase.h"

#include "ZRPreferences+UI.h"

std::string_view ZRQueueManagerBase::description(QueueSorting sorting) {
    switch (sorting) {
        case QueueSorting::queueOrder:
            return "queueOrder";
        case QueueSorting::name:
            return "name";
        case QueueSorting::progress:
            return "progress";
    }
    return "queueOrder";
}

std::string_view ZRQueueManagerBase::description(QueueSortingDirection direction) {
    return direction == QueueSortingDirection::descending ? "descending" : "ascending";
}

ZRQueueManagerBase::QueueSorting ZRQueueManagerBase::storedQueueSorting() {
    const auto raw = ZRPreferences::shared().get(ZRPreferencesUI::queueSortingKey);
    if (raw == 1) {
        return QueueSorting::name;
    }
    if (raw == 2) {
        return QueueSorting::progress;
    }
    return QueueSorting::queueOrder;
}

ZRQueueManagerBase::QueueSortingDirection ZRQueueManagerBase::storedQueueSortingDirection() {
    return ZRPreferences::shared().get(ZRPreferencesUI::queueSortingDirectionKey) == 1
               ? QueueSortingDirection::descending
               : QueueSortingDirection::ascending;
}
