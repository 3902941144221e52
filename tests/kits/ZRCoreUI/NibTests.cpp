/*
 * Checks how interface descriptions are loaded, how objects are fetched from them by id, and how a
 * window controller owns the window it gets that way. One small panel description serves the tests
 * in two ways: compiled into a real resource bundle and loaded by name, or passed directly as a
 * string. The resource has to be registered before anything is loaded by name and must stay so
 * during the load, so tests create it first. Failed lookups end the process and are therefore
 * checked as death tests.
 */
#include <gtest/gtest.h>

#include <giomm/resource.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <string>

#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRNib.h"
#include "testkit/TestEnvironment.h"

namespace {

// The id "window" is the one a window controller looks for. The adjustment stands outside the
// window because it is no widget, which gives the outlet lookup its other kind of object.
constexpr const char* kPanelUI = R"(<?xml version="1.0" encoding="UTF-8"?>
<interface>
  <object class="GtkWindow" id="window">
    <property name="title" translatable="yes">Test Panel</property>
    <child>
      <object class="GtkBox" id="content">
        <child>
          <object class="GtkLabel" id="statusLabel">
            <property name="label">Ready</property>
          </object>
        </child>
        <child>
          <object class="GtkButton" id="startButton">
            <property name="label">Start</property>
          </object>
        </child>
      </object>
    </child>
  </object>
  <object class="GtkAdjustment" id="volume">
    <property name="upper">100</property>
    <property name="value">40</property>
  </object>
</interface>
)";

// A bundle at the application's prefix, built the way the real one is.
class TestResource {
public:
    // Writes the description and its manifest into the temporary home, runs glib-compile-resources
    // on them and registers the result for the whole process. The tool must be on the search path.
    TestResource() {
        const auto folder = testkit::TemporaryHome::root() / "resource";
        testkit::writeFile(folder / "ZRTestPanel.ui", kPanelUI);
        testkit::writeFile(folder / "test.gresource.xml",
                           "<gresources><gresource prefix=\"/com/quenbright/Lumora/ui\">"
                           "<file>ZRTestPanel.ui</file></gresource></gresources>");
        const std::string target = (folder / "test.gresource").string();
        const std::string sourceDir = "--sourcedir=" + folder.string();
        const std::string targetArgument = "--target=" + target;
        const std::string xml = (folder / "test.gresource.xml").string();
        // The array only borrows the characters, so the strings above are named locals that live
        // until the spawn returns. The null ends the list.
        const char* argv[] = {"glib-compile-resources", sourceDir.c_str(), targetArgument.c_str(),
                              xml.c_str(), nullptr};
        gint status = -1;
        GError* error = nullptr;
        const bool spawned = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                          nullptr, nullptr, nullptr, nullptr, &status, &error);
        // A failure is only recorded here and the constructor goes on; without a readable bundle,
        // create_from_file then throws.
        EXPECT_TRUE(spawned) << (error ? error->message : "");
        g_clear_error(&error);
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
        resource_ = Gio::Resource::create_from_file(target);
        resource_->register_global();
    }
    ~TestResource() { resource_->unregister_global(); }

private:
    // Kept so that the destructor unregisters the very bundle that was registered.
    Glib::RefPtr<Gio::Resource> resource_;
};

class ZRNibUI : public UITestBase {};

TEST_F(ZRNibUI, LoadsTheNibNamedAfterItsControllerFromTheResource) {
    // The path is worked out from the name alone; no resource is registered yet.
    EXPECT_EQ(ZRNib::resourcePath("ZRMainWindow"), "/com/quenbright/Lumora/ui/ZRMainWindow.ui");

    TestResource resource;
    auto builder = ZRNib::load("ZRTestPanel");
    EXPECT_EQ(ZRNib::nibName(builder), "ZRTestPanel");
    EXPECT_EQ(builder->get_translation_domain(), "lumora");

    Gtk::Button& start = ZRNib::outlet<Gtk::Button>(builder, "startButton");
    EXPECT_EQ(start.get_label(), "Start");
    Gtk::Label& status = ZRNib::outlet<Gtk::Label>(builder, "statusLabel");
    EXPECT_EQ(status.get_label(), "Ready");
    EXPECT_EQ(status.get_parent(), start.get_parent()) << "outlets are the nib's own objects";
    // A base class of the real one is fine.
    Gtk::Widget& asWidget = ZRNib::outlet<Gtk::Widget>(builder, "startButton");
    EXPECT_EQ(&asWidget, &start);
    // Objects that are not widgets come back counted.
    Glib::RefPtr<Gtk::Adjustment> volume = ZRNib::outlet<Gtk::Adjustment>(builder, "volume");
    ASSERT_TRUE(volume);
    EXPECT_DOUBLE_EQ(volume->get_value(), 40);

    EXPECT_TRUE(ZRNib::hasOutlet(builder, "content"));
    EXPECT_FALSE(ZRNib::hasOutlet(builder, "stopButton"));
    // The builder leaves a top-level window to its caller, so the test deletes it, and the box,
    // label and button go with it.
    delete &ZRNib::outlet<Gtk::Window>(builder, "window");
}

TEST_F(ZRNibUI, WindowControllerOwnsItsWindow) {
    TestResource resource;
    // Declared outside the block because the weak reference writes to it while the controller is
    // being destroyed.
    bool finalized = false;
    {
        ZRWindowController controller("ZRTestPanel");
        EXPECT_EQ(controller.nibName(), "ZRTestPanel");
        EXPECT_EQ(controller.window().get_title(), "Test Panel");
        EXPECT_EQ(controller.outlet<Gtk::Button>("startButton").get_root(), &controller.window());
        // Tells when the window object itself goes, which hiding it would not set off.
        g_object_weak_ref(
            G_OBJECT(controller.window().gobj()),
            [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &finalized);
        controller.showWindow();
        testkit::runMainLoopUntilIdle();
        EXPECT_TRUE(controller.window().get_visible());
        // The application is given the window so that the end of the test can check that it
        // forgets it.
        ZRApplication::shared().setMainWindow(&controller.window());
        // Closing only hides the window; it still belongs to the controller and can be asked about
        // until the block ends.
        controller.close();
        EXPECT_FALSE(controller.window().get_visible());
    }
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(finalized) << "the window goes with its controller";
    // A pointer kept past this point would lead to a destroyed window.
    EXPECT_EQ(ZRApplication::shared().mainWindow(), nullptr);
}

TEST_F(ZRNibUI, ControllerOverAStringNib) {
    // No resource is registered here: the name comes from the caller and serves only to identify
    // the nib.
    ZRWindowController controller("ZRStringPanel", ZRNib::loadFromString(kPanelUI, "ZRStringPanel"));
    EXPECT_EQ(ZRNib::nibName(controller.builder()), "ZRStringPanel");
    EXPECT_EQ(controller.outlet<Gtk::Label>("statusLabel").get_label(), "Ready");
}

// Programming errors end the program, naming the nib and the outlet.
class ZRNibDeathUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // A fresh process for each death: the parent holds an X connection.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// In the threadsafe style each death runs in a new process that goes through this test again from
// the top, so the builder exists there too. The parent's builder and window are untouched, which
// is why the window is still deleted at the end.
TEST_F(ZRNibDeathUI, MissingOrMistypedOutletsAndMissingNibsAreFatal) {
    auto builder = ZRNib::loadFromString(kPanelUI, "ZRTestPanel");
    EXPECT_DEATH(ZRNib::outlet<Gtk::Button>(builder, "stopButton"),
                 "the nib ZRTestPanel has no outlet \"stopButton\"");
    // The object exists but has the wrong type, so the message names both the type found and the
    // type asked for.
    EXPECT_DEATH(ZRNib::outlet<Gtk::Button>(builder, "statusLabel"),
                 "the outlet \"statusLabel\" of the nib ZRTestPanel is a GtkLabel, not a GtkButton");
    EXPECT_DEATH(ZRNib::outlet<Gtk::Adjustment>(builder, "startButton"),
                 "is a GtkButton, not a GtkAdjustment");
    EXPECT_DEATH(ZRNib::load("ZRNoSuchWindow"), "cannot load the nib ZRNoSuchWindow");
    EXPECT_DEATH(
        ZRNib::loadFromString("<interface><object class=\"GtkNoSuchThing\"/></interface>", "ZRBroken"),
        "cannot load the nib ZRBroken");
    // An empty interface is valid and loads; it is the controller that fails, when it looks for
    // its window.
    EXPECT_DEATH(ZRWindowController("ZRBroken", ZRNib::loadFromString("<interface/>", "ZRBroken")),
                 "has no outlet \"window\"");
    delete &ZRNib::outlet<Gtk::Window>(builder, "window");
}

}  // namespace
