#include "ui/main_window/ZRLaunchQueueResetter.h"

#include "LumoraCore/ZRDownloadsController.h"

void ZRLaunchQueueResetter::checkForOptionKeyHeldDownOrPreviousCrash() {
    ZRDownloadsController::shared().restorePreviousSessionOrResetQueue();
}
