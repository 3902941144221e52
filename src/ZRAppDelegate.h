#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRNib.h"
#include "ZRCoreUI/ZRURLHandler.h"

// The application's delegate: presents the main window at launch and on
// reopen, and takes the URLs the application is opened with. Until the URL
// router arrives it only logs them.
class ZRAppDelegate : public ZRApplicationDelegate, public ZRURLHandler {
public:
    static constexpr const char* kMainWindowNib = "ZRMainWindow";
    static inline const std::vector<std::string> kURLSchemes = {"lumora", "lumora-support"};

    ZRAppDelegate();
    ~ZRAppDelegate() override;

    // The delegate while one exists.
    static ZRAppDelegate* sharedDelegate();

    Gtk::Window& window() const { return mainWindowController_->window(); }
    const ZRWindowController& mainWindowController() const { return *mainWindowController_; }
    void showMainWindow();

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void applicationOpenURLs(const std::vector<std::string>& urls) override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    void handlerShouldProcessURL(const std::string& url) override;

private:
    std::unique_ptr<ZRWindowController> mainWindowController_;
};
