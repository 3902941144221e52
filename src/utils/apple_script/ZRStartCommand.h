#pragma once

#include "utils/apple_script/ZRScriptCommand.h"

// Starts the first waiting download of the queue.
class ZRStartCommand : public ZRScriptCommand {
public:
    static constexpr int kQueueIsEmpty = -1;
    static constexpr int kNothingStarted = 0;
    static constexpr int kStarted = 1;

    using ZRScriptCommand::ZRScriptCommand;

    // -1 for an empty queue; 0 while any download is in progress or when none
    // waits; else 1, having started the first download in state 1 (only that one).
    int performDefaultImplementation() override;
};
