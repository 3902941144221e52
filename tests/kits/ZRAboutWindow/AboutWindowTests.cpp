/*
 * Drives the shared ZRAboutWindowController and the GTK about dialog it owns: what the dialog
 * shows, how it is hidden and shown again, and where its support link leads. The controller
 * outlives each test, so the fixture closes the window and drops the delegate afterwards.
 */
#include <gtest/gtest.h>

#include "ZRAboutWindow/ZRAboutWindowController.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "testkit/TestEnvironment.h"

namespace {

class SupportDelegate : public ZRAboutWindowControllerDelegate {
public:
    void showSupport() override { ++shown; }
    int shown = 0;
};

// Emits the signal a click on a link would emit and returns what the handlers answered. TRUE means
// handled, which keeps GTK's default handler from opening the address.
bool activateLink(Gtk::AboutDialog& dialog, const char* address) {
    gboolean handled = FALSE;
    g_signal_emit_by_name(dialog.gobj(), "activate-link", address, &handled);
    return handled;
}

class ZRAboutWindowUI : public UITestBase {
protected:
    // Runs before the base teardown, so that no visible window or delegate is carried into the
    // next test.
    void TearDown() override {
        ZRAboutWindowController::shared().close();
        ZRAboutWindowController::shared().setDelegate(nullptr);
        UITestBase::TearDown();
    }
};

TEST_F(ZRAboutWindowUI, TheWindowShowsNameVersionIconAndTheAcknowledgements) {
    auto& controller = ZRAboutWindowController::shared();
    const std::string text =
        "This software uses libraries from the FFmpeg project under the LGPLv2.1.\n\n"
        "This software uses code of LAME licensed under LGPL.";
    controller.setAcknowledgmentText(text);
    controller.showWindow();
    testkit::runMainLoopUntilIdle();

    Gtk::AboutDialog& dialog = controller.window();
    EXPECT_TRUE(dialog.get_visible());
    EXPECT_EQ(dialog.get_program_name(), "Lumora");
    EXPECT_EQ(std::string(dialog.get_version()), ZRApplicationSetup::shared().versionDescription());
    EXPECT_EQ(dialog.get_logo_icon_name(), "com.quenbright.Lumora");
    EXPECT_EQ(std::string(dialog.get_license()), text);
    EXPECT_TRUE(dialog.get_wrap_license());

    // Closing hides the one window; showing again reuses it with the current text.
    dialog.close();
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(dialog.get_visible());
    controller.setAcknowledgmentText("Other");
    controller.showWindow();
    // Compares addresses: the controller must hand out the same dialog object, not an equal one.
    EXPECT_EQ(&controller.window(), &dialog);
    EXPECT_EQ(dialog.get_license(), "Other");
}

TEST_F(ZRAboutWindowUI, TheSupportLinkGoesToTheDelegate) {
    auto& controller = ZRAboutWindowController::shared();
    Gtk::AboutDialog& dialog = controller.window();
    EXPECT_EQ(dialog.get_website(), ZRAboutWindowController::kSupportLinkAddress);

    // Without a delegate the link does nothing, and opens nothing either.
    EXPECT_TRUE(activateLink(dialog, ZRAboutWindowController::kSupportLinkAddress));
    {
        // The inner scope ends the delegate's life while the controller still refers to it.
        SupportDelegate delegate;
        controller.setDelegate(&delegate);
        EXPECT_TRUE(activateLink(dialog, ZRAboutWindowController::kSupportLinkAddress));
        EXPECT_EQ(delegate.shown, 1);
    }
    // The delegate is held weakly: once gone, it is not called.
    EXPECT_EQ(controller.delegate(), nullptr);
    // Still TRUE with no delegate left, so the link counts as handled and the default handler
    // stays out of it.
    EXPECT_TRUE(activateLink(dialog, ZRAboutWindowController::kSupportLinkAddress));
}

}  // namespace
