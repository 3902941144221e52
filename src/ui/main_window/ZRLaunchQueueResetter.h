#pragma once

// At launch, before anything else uses the engine's queue: lets the engine
// restore the queue the previous run saved. Asking whether to reset the queue
// after repeated crashes comes with the queue views.
struct ZRLaunchQueueResetter {
    static void checkForOptionKeyHeldDownOrPreviousCrash();
};
