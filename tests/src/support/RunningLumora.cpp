/*
 * Drives one complete launch of the application inside the test process. A polling timer waits
 * until the launch has finished, hands the delegate to the test's body and then terminates the
 * application, while a 90-second watchdog ends a run that never gets that far. The application
 * object is shared, so its identifier and activation policy are set back once run() returns.
 */
#include "src/support/RunningLumora.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ZRCoreUI/ZRApplication.h"

namespace apptest {

bool runLumora(const std::function<void(ZRAppDelegate&)>& body,
               const std::function<void(ZRAppDelegate&)>& made) {
    auto& application = ZRApplication::shared();
    application.setApplicationID("com.quenbright.LumoraTests.Run" + std::to_string(getpid()));
    char name[] = "lumora";
    char* argv[] = {name, nullptr};
    ZRAppDelegate* delegate = nullptr;
    sigc::connection watchdog = Glib::signal_timeout().connect_seconds(
        [] {
            ADD_FAILURE() << "the application did not quit";
            ZRApplication::shared().gtkApplication()->quit();
            return false;
        },
        90);
    sigc::connection start = Glib::signal_timeout().connect(
        [&] {
            // The factory fills in the delegate during run(), so early ticks may find it null;
            // returning true keeps the 20 ms timer going.
            if (!delegate || !ZRApplication::shared().isFinishedLaunching() ||
                !delegate->isLaunchComplete()) {
                return true;
            }
            body(*delegate);
            ZRApplication::shared().terminate();
            return false;
        },
        20);
    const int status = application.run(1, argv, [&] {
        auto made_ = ZRAppDelegate::instantiateMainNib();
        // No network tool of the machine running the tests may interfere.
        made_->setRunningApplicationsSource([] { return std::vector<ZRRunningApplication>{}; });
        delegate = made_.get();
        if (made) {
            made(*made_);
        }
        return made_;
    });
    // The start timer refers to locals of this call and must not outlive it when the run ended
    // early.
    start.disconnect();
    watchdog.disconnect();
    application.setApplicationID(ZRApplication::kApplicationID);
    application.setActivationPolicy(ZRApplication::ActivationPolicy::Regular);
    EXPECT_EQ(status, 0);
    EXPECT_NE(delegate, nullptr) << "the factory made the delegate";
    return status == 0 && delegate;
}

}  // namespace apptest
