/*
 * Builds the shared preferences window with the application's panes before a test and destroys it
 * afterwards. A derived fixture passes its keys to the constructor; open() finds the pane by its
 * dynamic type, selects it and runs the main loop until idle. Base set-up comes first and base
 * tear-down last, so the window lives wholly between them.
 */
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRPreferencePanes.h"

// The application's preferences window, shown, for the tests of one of its
// panes; the keys the tests write are removed afterwards.
template <class Pane>
class PreferencePaneTest : public UITestBase {
protected:
    explicit PreferencePaneTest(std::vector<std::string_view> writtenKeys)
        : writtenKeys_(std::move(writtenKeys)) {}

    void SetUp() override {
        UITestBase::SetUp();
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        controller->showWindow();
    }
    void TearDown() override {
        apptest::dismissAlerts();
        ZRPreferencePanesWindowController::destroySharedController();
        // Removed after the window is gone, so that anything a closing pane still stores under
        // these keys goes too.
        for (const auto key : writtenKeys_) {
            ZRPreferences::shared().removeValue(key);
        }
        UITestBase::TearDown();
    }

    // Shows the pane, which loads what is stored.
    Pane& open() {
        Pane* found = nullptr;
        for (auto* pane : controller->panes()) {
            if (auto* ours = dynamic_cast<Pane*>(pane)) {
                found = ours;
            }
        }
        EXPECT_NE(found, nullptr);
        EXPECT_EQ(controller->selectPane(found->paneIdentifier()), found);
        testkit::runMainLoopUntilIdle();
        return *found;
    }

    ZRPreferencePanesWindowController* controller = nullptr;

private:
    // These are views, so the text of the keys must outlive the fixture.
    std::vector<std::string_view> writtenKeys_;
};
