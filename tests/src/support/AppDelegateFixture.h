#pragma once

#include <memory>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "Updating/PLUpdateProvider.h"
#include "ZRAppDelegate.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/intro/ZRIntroWindowController.h"
#include "ui/main_window/ZRMainWindowQueueManager.h"
#include "ui/main_window/ZRProgressManager.h"

namespace apptest {

// A delegate made as the application makes it, outside a running
// application, with the engine's queue held still (nothing starts by itself)
// and its events recorded.
class AppDelegateUITest : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        // A profile that has seen the introduction, which would wait for the user.
        ZRPreferences::shared().set(ZRIntroWindowController::kFirstLaunchKey, true);
        // The report pane checks for updates when it shows: never at the maker's server.
        ZRPreferences::shared().set(PLUpdateProvider::kFeedAddressKey,
                                    std::string("http://127.0.0.1:9/release.json"));
        // Links and downloads that fail tell nothing the tests did not ask for.
        ZRPreferences::shared().set(ZRCorePreferences::runInAutomatedMode, true);
        ZRPreferences::shared().set(ZRMainWindowQueueManager::didShowSupportButtonHelpPopoverKey, true);
        delegate = ZRAppDelegate::instantiateMainNib();
        // The queue views hear the engine through the progress manager, after the recorder.
        engine.next = &ZRProgressManager::shared();
        ZRDownloadsController::shared().setDelegate(&engine);
        delegate->setURLOpener([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
    }

    void TearDown() override {
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
        testkit::runMainLoopUntilIdle();
        delegate.reset();
        ZRPreferencePanesWindowController::destroySharedController();
        ZRApplication::shared().setMainWindow(nullptr);
        ZRApplication::shared().setActivationPolicy(ZRApplication::ActivationPolicy::Regular);
        queue.setDelegate(nullptr);
        UITestBase::TearDown();
        ZRPreferences::resetSharedForTesting();
    }

    void launch() {
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        testkit::runMainLoopUntilIdle();
    }

    static std::vector<std::shared_ptr<ZRDownloader>> queue() {
        return ZRDownloadsController::shared().downloaders();
    }

    RecordingEngineDelegate engine;
    std::unique_ptr<ZRAppDelegate> delegate;
    std::vector<std::string> opened;
};

}  // namespace apptest
