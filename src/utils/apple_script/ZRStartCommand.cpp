/*
 * Starts at most one download, the first in queue order that is ready, after ruling out an empty
 * queue and one with a download in progress, each with its own result.
 */
#include "utils/apple_script/ZRStartCommand.h"

#include "LumoraCore/ZRDownloadsController.h"

int ZRStartCommand::performDefaultImplementation() {
    auto& engine = ZRDownloadsController::shared();
    if (engine.numberOfDownloaders() == 0) {
        return kQueueIsEmpty;
    }
    if (engine.numberOfDownloadersInProgress() >= 1) {
        return kNothingStarted;
    }
    for (const auto& downloader : engine.downloaders()) {
        if (downloader->state() == ZRDownloader::State::ready) {
            downloader->start();
            return kStarted;
        }
    }
    return kNothingStarted;
}
