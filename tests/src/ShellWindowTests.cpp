/*
 * Checks the main window's life from launch to reopen, and what the delegate sets up around it:
 * header bar, empty-queue drop zone, icon, clipboard menu and URL schemes. The tests play the part
 * of the running application, calling the launch callbacks by hand on a delegate that the fixture
 * owns. Where widgets are inspected, the main loop first runs until idle, because showing and
 * mapping finish there. Results are read from the widgets and from shared objects such as
 * ZRApplication and the URL handler registry, which outlive a single test.
 */
#include <gtest/gtest.h>

#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>
#include <giomm/file.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

#include <functional>

#include "ZRAppDelegate.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRURLHandler.h"
#include "testkit/TestEnvironment.h"
#include "ui/main_window/ZRDropZoneView.h"

namespace {

class ShellWindowUI : public UITestBase {
protected:
    // The delegate goes before the base class tears down. Left to the fixture's destructor, it
    // would still be alive during UITestBase::TearDown().
    void TearDown() override {
        delegate.reset();
        UITestBase::TearDown();
    }
    std::unique_ptr<ZRAppDelegate> delegate = ZRAppDelegate::instantiateMainNib();
};

TEST_F(ShellWindowUI, LaunchPresentsTheMainWindowTitledLumora) {
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    testkit::runMainLoopUntilIdle();

    Gtk::Window& window = delegate->mainWindow();
    EXPECT_TRUE(window.get_visible());
    EXPECT_EQ(window.get_title(), "Lumora");
    EXPECT_EQ(ZRApplication::shared().mainWindow(), &window);
    EXPECT_EQ(ZRAppDelegate::sharedDelegate(), delegate.get());

    // The header bar shows the window's title.
    auto* headerBar = dynamic_cast<Gtk::HeaderBar*>(window.get_titlebar());
    ASSERT_NE(headerBar, nullptr);
    // With no title widget set, GTK builds its own label from the window's title. That label has
    // no accessor, so the test has to search the header bar's children for it.
    EXPECT_EQ(headerBar->get_title_widget(), nullptr) << "the header bar's own title";
    // Depth-first search that tests a child before descending into it. It is a std::function
    // because a lambda held in an auto variable cannot call itself by name.
    std::function<Gtk::Label*(Gtk::Widget&)> titleLabel = [&](Gtk::Widget& widget) -> Gtk::Label* {
        for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
            if (auto* label = dynamic_cast<Gtk::Label*>(child); label && label->get_text() == "Lumora") {
                return label;
            }
            if (auto* found = titleLabel(*child)) {
                return found;
            }
        }
        return nullptr;
    };
    auto* title = titleLabel(*headerBar);
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->get_mapped());

    const auto& controller = delegate->mainWindowController();
    // The empty queue shows the drop zone, its help and the outline of the icon.
    auto* dropZone = dynamic_cast<ZRDropZoneView*>(delegate->canvas());
    ASSERT_NE(dropZone, nullptr);
    EXPECT_TRUE(dropZone->get_mapped());
    EXPECT_EQ(dropZone->mode(), VQDropZoneView::Mode::full);
    EXPECT_EQ(dropZone->helpOverlayText(), "Drag & drop a link here to start.");
    auto outline = std::dynamic_pointer_cast<Gtk::IconPaintable>(dropZone->backgroundImage());
    ASSERT_TRUE(outline && outline->get_file());
    EXPECT_EQ(outline->get_file()->get_uri(),
              "resource:///com/quenbright/Lumora/icons/LumoraIconOutline.svg");
    EXPECT_EQ(controller.outlet<Gtk::MenuButton>("primaryMenuButton").get_menu_model(),
              delegate->primaryMenu());

    // The application's icon comes from the bundle, installed or not.
    auto found = Gtk::IconTheme::get_for_display(Gdk::Display::get_default())
                     ->lookup_icon("com.quenbright.Lumora", 128);
    ASSERT_TRUE(found && found->get_file());
    // GTK answers a failed lookup with a placeholder icon instead of null, so it is the address
    // that proves the bundled icon was found.
    EXPECT_EQ(found->get_file()->get_uri(),
              "resource:///com/quenbright/Lumora/icons/com.quenbright.Lumora.svg");
}

// The drop zone's menu offers what the clipboard holds, in this desktop's words.
TEST_F(ShellWindowUI, TheDropZoneOffersToAddFromTheClipboard) {
    delegate->applicationDidFinishLaunching();
    testkit::runMainLoopUntilIdle();
    auto* dropZone = dynamic_cast<ZRDropZoneView*>(delegate->canvas());
    ASSERT_NE(dropZone, nullptr);
    dropZone->get_clipboard()->set_text("http://127.0.0.1:9/clip.mp4");
    testkit::runMainLoopUntilIdle();
    const auto menu = dropZone->menu();
    ASSERT_TRUE(menu && menu->get_n_items() > 0);
    // The menu's first item is a section, and the entry sits inside it. The link comes back as a
    // new reference and the label below as a copy, hence the unref and the free.
    GMenuModel* section = g_menu_model_get_item_link(menu->gobj(), 0, G_MENU_LINK_SECTION);
    ASSERT_NE(section, nullptr);
    gchar* label = nullptr;
    ASSERT_TRUE(g_menu_model_get_item_attribute(section, 0, G_MENU_ATTRIBUTE_LABEL, "s", &label));
    EXPECT_STREQ(label, "Add From Clipboard");
    g_free(label);
    g_object_unref(section);
    // The clipboard belongs to the display, not to the test, so the text would otherwise still be
    // there for the next one.
    dropZone->get_clipboard()->unset_content();
}

TEST_F(ShellWindowUI, ReopenPresentsTheClosedMainWindowAgain) {
    delegate->applicationDidFinishLaunching();
    testkit::runMainLoopUntilIdle();
    delegate->mainWindow().close();  // outside a running application the window only hides
    testkit::runMainLoopUntilIdle();
    EXPECT_FALSE(delegate->mainWindow().get_visible());

    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(delegate->mainWindow().get_visible());
}

TEST_F(ShellWindowUI, TakesBothURLSchemesOnceLaunching) {
    // The second launch callback is left out on purpose: the schemes must already be registered
    // after the first.
    delegate->applicationWillFinishLaunching();
    for (const char* url : {"lumora://ZROpenURL?url=x", "lumora-support://"}) {
        EXPECT_EQ(ZRURLHandlerRegistry::shared().handlerForURL(url), delegate.get()) << url;
    }
    // Destroying the delegate must also take it out of the registry, which would otherwise hand
    // out a dangling pointer. TearDown's second reset then finds an empty pointer and does
    // nothing.
    delegate.reset();
    EXPECT_EQ(ZRURLHandlerRegistry::shared().handlerForURL("lumora://x"), nullptr);
}

}  // namespace
