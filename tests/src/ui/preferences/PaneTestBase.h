#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRPreferencePanes.h"

// The preferences window as the application makes it, showing the pane of
// type Pane; alerts left open and the window go with the test.
template <class Pane>
class PaneTestBase : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        for (auto* candidate : controller->panes()) {
            if (dynamic_cast<Pane*>(candidate)) {
                pane = dynamic_cast<Pane*>(controller->selectPane(candidate->paneIdentifier()));
            }
        }
        ASSERT_NE(pane, nullptr);
        controller->showWindow();
    }
    void TearDown() override {
        apptest::dismissAlerts();
        ZRPreferencePanesWindowController::destroySharedController();
        UITestBase::TearDown();
    }

    // The window with the pane, light and dark, kept for people to look at.
    void savePictures(const std::string& name) {
        Gtk::Window& window = controller->window();
        ASSERT_TRUE(testkit::runMainLoopUntil([&] { return window.get_mapped() && window.get_width() > 0; }));
        // Nothing is cut off at the side: the window gives the pane at least what it asks.
        int minimum = 0, natural = 0, baseline = 0, naturalBaseline = 0;
        pane->view().measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, baseline, naturalBaseline);
        EXPECT_LE(minimum, pane->view().get_width());
        for (const bool dark : {false, true}) {
            apptest::ThemeVariant variant(dark);
            testkit::runMainLoopFor(std::chrono::milliseconds(300));
            const auto picture = apptest::savePicture(window, name + (dark ? "-dark" : "-light"));
            ASSERT_TRUE(picture);
            if (dark) {
                EXPECT_LT(picture->meanBrightness, 0.5) << picture->file;
            } else {
                EXPECT_GT(picture->meanBrightness, 0.5) << picture->file;
            }
        }
    }

    ZRPreferencePanesWindowController* controller = nullptr;
    Pane* pane = nullptr;
};
