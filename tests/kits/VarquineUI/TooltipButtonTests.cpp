/*
 * Checks that a VQTooltipButton exposes its title as the accessible label, keeps the tooltip text
 * apart from it, and clamps a tint alpha of 1.7 to 1.0.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "VarquineUI/VQTooltipButton.h"
#include "testkit/TestEnvironment.h"

class TooltipButtonUI : public UITestBase {};

TEST_F(TooltipButtonUI, TitleNamesTheButtonAndTheTooltipIsApart) {
    g_setenv("GTK_A11Y", "test", TRUE);
    VQTooltipButton button;
    button.setTitle("Pause");
    button.setUserTooltip("Pause the download");
    button.setImageName("media-playback-pause-symbolic");
    button.setTintAlpha(1.7);
    EXPECT_EQ(button.get_tooltip_text().raw(), "Pause the download");
    EXPECT_DOUBLE_EQ(button.tintAlpha(), 1.0);
    // GTK returns null when the label matches and otherwise an allocated description of the
    // mismatch, which g_free() releases.
    char* failure = gtk_test_accessible_check_property(GTK_ACCESSIBLE(button.gobj()),
                                                       GTK_ACCESSIBLE_PROPERTY_LABEL, "Pause");
    EXPECT_EQ(failure, nullptr) << failure;
    g_free(failure);
}
