/*
 * Tests the preferences window as a whole: how the panes are grouped and named, which identifiers
 * select them, and what the window draws. The fixture creates the shared controller without
 * showing the window. The layout and selection tests query that controller directly; the render
 * test shows the window, waits until it has a size, and turns its GTK snapshot into a PNG and a
 * pixel buffer. Preferences are reset before the controller is created and again after it is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VarquineUI/VQPrivacyPolicyPreferencesViewController.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRAdvancedPreferencesViewController.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"
#include "ui/preferences/ZRExperimentalFeaturesViewController.h"
#include "ui/preferences/ZRGeneralPreferencesViewController.h"
#include "ui/preferences/ZRNetworkPreferencesViewController.h"
#include "ui/preferences/ZRPreferencePanes.h"

namespace {

// The first label inside the widget.
Gtk::Label* firstLabel(Gtk::Widget& widget) {
    // Depth first: a child is tested before its own children, and its whole subtree before its
    // next sibling. The widget passed in is not tested itself, so a bare label yields null.
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
            return label;
        }
        if (auto* inner = firstLabel(*child)) {
            return inner;
        }
    }
    return nullptr;
}

class PreferencesWindowUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
    }
    void TearDown() override {
        ZRPreferencePanesWindowController::destroySharedController();
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }
    ZRPreferencePanesWindowController* controller = nullptr;
};

TEST_F(PreferencesWindowUI, FifteenPanesInThreeSectionsWithThePrivacyPaneFourthInTheThird) {
    ASSERT_EQ(ZRPreferencePanesWindowController::shared(), controller);
    const auto& sections = controller->sections();
    ASSERT_EQ(sections.size(), 3u);
    std::vector<std::vector<std::string>> names;
    for (const auto& section : sections) {
        EXPECT_FALSE(section.title);
        names.emplace_back();
        for (const auto& pane : section.panes) {
            names.back().push_back(pane->paneName());
        }
    }
    EXPECT_EQ(names[0], (std::vector<std::string>{"General", "Appearance", "Destination", "History",
                                                  "Browser Extensions"}));
    EXPECT_EQ(names[1], (std::vector<std::string>{"Postprocessing", "Subtitles & Audio", "Proxy Server"}));
    EXPECT_EQ(names[2], (std::vector<std::string>{"Supported Sites", "Custom Integrations", "Search Engines",
                                                  "Privacy", "Advanced", "Updates", "Experimental"}));
    // Index 3 in the third section is the fourth entry, Privacy. The cast checks the type behind
    // the name.
    EXPECT_NE(dynamic_cast<VQPrivacyPolicyPreferencesViewController*>(sections[2].panes[3].get()), nullptr);
    EXPECT_EQ(controller->panes().size(), 15u);

    // Every pane has an identifier of its own.
    std::set<std::string> identifiers;
    for (auto* pane : controller->panes()) {
        identifiers.insert(pane->paneIdentifier());
    }
    EXPECT_EQ(identifiers.size(), 15u);
    // Rows count from 0 across the sections, 5 + 3 + 7, so the fifteenth pane is row 14. Null at
    // row 15 shows that section breaks add no rows of their own.
    EXPECT_EQ(controller->sidebar().get_row_at_index(14)->get_name(), "ZRExperimentalFeaturesViewController");
    EXPECT_EQ(controller->sidebar().get_row_at_index(15), nullptr);
}

TEST_F(PreferencesWindowUI, PanesAreSelectedByTheIdentifiersOthersUse) {
    // Settings warnings point at these by class name; opened integrations at the custom one.
    const std::vector<std::string> classNamed = {
        "ZRGeneralPreferencesViewController", "ZRNetworkPreferencesViewController",
        "ZRAdvancedPreferencesViewController", "ZRExperimentalFeaturesViewController"};
    for (const auto& identifier : classNamed) {
        auto* pane = controller->selectPane(identifier);
        ASSERT_NE(pane, nullptr) << identifier;
        EXPECT_EQ(pane->className(), identifier);
    }
    auto* custom = controller->selectPane("com.quenbright.preferences.custom.integration");
    ASSERT_NE(dynamic_cast<ZRCustomIntegrationsPreferencesViewController*>(custom), nullptr);
    EXPECT_EQ(controller->window().get_title(), "Custom Integrations");
    EXPECT_TRUE(custom->supportsDynamicSize());
    // This pane is registered under the identifier above, not its class name, so the class name
    // finds nothing.
    EXPECT_EQ(controller->selectPane("ZRCustomIntegrationsPreferencesViewController"), nullptr);

    // Each placeholder shows its title until its controls come.
    for (auto* pane : controller->panes()) {
        // Built: they have their own tests.
        static const std::set<std::string> built{"ZRAdvancedPreferencesViewController",
                                                 "ZRHistoryPreferencesViewController",
                                                 "ZRPostprocessingPreferencesViewController",
                                                 "ZRSubtitlesPreferencesViewController",
                                                 "ZRSupportedSitesViewController",
                                                 "ZRExperimentalFeaturesViewController"};
        // The custom pane is compared by pointer, since its identifier is not its class name; it
        // was covered above.
        if (pane == custom || built.count(pane->paneIdentifier())) {
            continue;
        }
        ASSERT_NE(controller->selectPane(pane->paneIdentifier()), nullptr);
        auto* title = firstLabel(pane->view());
        ASSERT_NE(title, nullptr) << pane->paneIdentifier();
        EXPECT_EQ(std::string(title->get_text()), pane->paneName());
    }
}

// The window as people see it, kept as a test artifact.
TEST_F(PreferencesWindowUI, TheWindowRendersItsSidebarAndThePaneOnScreen) {
    controller->selectPane("VQPrivacyPolicyPreferencesViewController");
    controller->showWindow();
    Gtk::Window& window = controller->window();
    // Showing does not lay the window out at once. Until it is mapped and has a width, there is
    // nothing to snapshot and the pixel buffer below would be empty.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return window.get_mapped() && window.get_width() > 0; }));
    testkit::runMainLoopFor(std::chrono::milliseconds(200));

    const int width = window.get_width();
    const int height = window.get_height();
    // The paintable mirrors the live widget, and the snapshot records its drawing as render nodes
    // at the window's own size.
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    // This consumes the snapshot, so it is not released below; the result is null when nothing was
    // drawn.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_NE(node, nullptr);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
    graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    ASSERT_NE(texture, nullptr);

    const auto artifacts = std::filesystem::path(LUMORA_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(artifacts);
    const auto file = artifacts / "preferences-window.png";
    EXPECT_TRUE(gdk_texture_save_to_png(texture, file.c_str()));

    // Text in the sidebar and in the pane: the picture is not one flat colour there.
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * height * 4);
    // Four bytes per pixel and no padding between rows, so the pixel at x, y starts at (y * width
    // + x) * 4. With a width of 800, x = 10 and y = 2 give byte 6440.
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    // The end bounds are exclusive. Packing the four bytes into one number is enough to tell
    // colours apart; which channel comes first does not matter for a count.
    auto distinctColours = [&](int x0, int x1, int y0, int y1) {
        std::set<guint32> colours;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const guchar* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                colours.insert(guint32(p[0]) << 24 | guint32(p[1]) << 16 | guint32(p[2]) << 8 | p[3]);
            }
        }
        return colours.size();
    };
    // The left 200 columns are taken as the sidebar and those from 230 on as the pane, which keeps
    // the strip between them out of both counts. Antialiased text yields many shades, a flat area
    // just one.
    EXPECT_GT(distinctColours(0, 200, 0, height), 8u);
    EXPECT_GT(distinctColours(230, width, 0, height / 2), 8u);
    EXPECT_EQ(window.get_title(), "Privacy");

    g_object_unref(texture);
    gsk_render_node_unref(node);
    g_object_unref(paintable);
    controller->close();
}

}  // namespace
