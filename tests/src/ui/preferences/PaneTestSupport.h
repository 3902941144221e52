#pragma once

#include <glib-object.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>

#include <string>

#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRPreferencePanes.h"

namespace panetest {

// As a click does it (activate() clicks only after a moment).
inline void click(Gtk::Button& button) {
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// The application's preferences window on screen, showing one pane.
template <class Pane>
class PaneUITest : public UITestBase {
protected:
    explicit PaneUITest(std::string identifier) : identifier_(std::move(identifier)) {}

    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        open();
    }
    void TearDown() override {
        apptest::dismissAlerts();
        ZRPreferencePanesWindowController::destroySharedController();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    // A new window, as the next launch makes it.
    void open() {
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        pane = dynamic_cast<Pane*>(controller->selectPane(identifier_));
        ASSERT_NE(pane, nullptr);
        controller->showWindow();
    }
    // Closes the window and forgets the loaded preferences, as quitting does.
    void relaunch() {
        ASSERT_TRUE(ZRPreferences::shared().synchronize());
        ZRPreferencePanesWindowController::destroySharedController();
        ZRPreferences::resetSharedForTesting();
        open();
    }

    ZRPreferencePanesWindowController* controller = nullptr;
    Pane* pane = nullptr;

private:
    std::string identifier_;
};

}  // namespace panetest
