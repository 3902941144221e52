#pragma once

#include <string_view>

#include "ZRCore/PropertyList.h"

// The mirror of the engine's queue in a view. So far it holds the sort order
// that the preferences choose; the rows come with the queue views.
class ZRQueueManagerBase {
public:
    // Raw values are stored under "ZRQueueSorting".
    enum class QueueSorting : int {
        queueOrder = 0,
        name = 1,
        progress = 2,
    };
    // Stored under "ZRQueueSortingDirection": 1 is descending, anything else ascending.
    enum class QueueSortingDirection : int { ascending = 0, descending = 1 };

    static std::string_view description(QueueSorting sorting);
    static std::string_view description(QueueSortingDirection direction);

    // The stored sort order; a number that names no order reads as the queue's own.
    static QueueSorting storedQueueSorting();
    static QueueSortingDirection storedQueueSortingDirection();

    virtual ~ZRQueueManagerBase() = default;
};
