#pragma once

#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRPreferences.h"
#include "testkit/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {

// Writes down every delegate callback as a short line: "add", "state 3", ...
class RecordingDelegate : public ZRDownloadsControllerDelegate {
public:
    std::vector<std::string> events;
    std::vector<std::vector<ZRProcessedURL>> failedBatches;
    int progressEvents = 0;

    void downloadsControllerDownloaderDidBegin(ZRDownloadsController&, const Downloader&) override {
        events.push_back("begin");
    }
    void downloadsControllerDownloaderDidFinish(ZRDownloadsController&, const Downloader&) override {
        events.push_back("finish");
    }
    void downloadsControllerDownloaderDidUpdateMetadata(ZRDownloadsController&, const Downloader&,
                                                        const ZRDownloader::Metadata&) override {}
    void downloadsControllerDownloaderDidUpdateProgress(ZRDownloadsController&, const Downloader&,
                                                        const ZRDownloader::Progress&) override {
        ++progressEvents;
    }
    void downloadsControllerDownloaderDidUpdateState(ZRDownloadsController&, const Downloader&,
                                                     ZRDownloader::State state) override {
        events.push_back("state " + std::to_string(static_cast<int>(state)));
    }
    void downloadsControllerDidAddDownloader(ZRDownloadsController&, const Downloader& downloader) override {
        events.push_back("add " + std::to_string(static_cast<int>(downloader->state())));
    }
    void downloadsControllerDidRemoveDownloader(ZRDownloadsController&, const Downloader&) override {
        events.push_back("remove");
    }
    void downloadsControllerWillStartProcessingLinks(ZRDownloadsController&) override {
        events.push_back("will process");
    }
    void downloadsControllerDidEndProcessingLinks(ZRDownloadsController&,
                                                  const std::vector<ZRProcessedURL>& failedLinks) override {
        events.push_back("did process " + std::to_string(failedLinks.size()));
        failedBatches.push_back(failedLinks);
    }
};

// Fresh preferences for each test, also when all tests share one process.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override {
        testkit::runMainLoopUntilIdle();
        ZRPreferences::resetSharedForTesting();
    }

    static std::filesystem::path downloadFolder() { return ZRFileUtilities::downloadsDirectory(); }

    static std::vector<std::filesystem::path> downloadedFiles() {
        std::vector<std::filesystem::path> files;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(downloadFolder(), ignored)) {
            files.push_back(entry.path());
        }
        return files;
    }

    static bool waitFor(const std::function<bool()>& condition, int seconds = 20) {
        return testkit::runMainLoopUntil(condition, std::chrono::seconds(seconds));
    }
};

// An engine of the test's own: makeController() makes a controller with a
// reset queue and the recording delegate; it ends before the preferences do.
class ControllerTest : public EngineTest {
protected:
    void TearDown() override {
        controller.reset();
        EngineTest::TearDown();
    }

    // Ends the controller there was, then makes the new one.
    void makeController() {
        controller.reset();
        controller = std::make_unique<ZRDownloadsController>();
        controller->restorePreviousSessionOrResetQueue();
        controller->setDelegate(&delegate);
    }

    RecordingDelegate delegate;
    std::unique_ptr<ZRDownloadsController> controller;
};

inline URL url(const std::string& text) {
    auto parsed = URL::fromString(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*URL::fromString("http://invalid.invalid/"));
}

}  // namespace enginetest
