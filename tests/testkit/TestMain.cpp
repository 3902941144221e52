// The main of every test executable: gives each test fresh XDG folders and a
// fresh HOME, and initialises GTK once when a display is there.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtkmm/init.h>
#include <gtk/gtk.h>

#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace {

class TemporaryHomeListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        testkit::TemporaryHome::begin();
        testkit::runTestStartHooks();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { testkit::TemporaryHome::end(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // Settings of the user who runs the tests must never leak in.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("GTK_A11Y", "none", FALSE);
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    g_setenv("GIO_USE_VFS", "local", FALSE);
    // One session bus of the program's own for all its tests: GLib keeps the
    // first session connection for the life of the process.
    if (testkit::PrivateBus::wantsProcessBus() && !GTEST_FLAG_GET(list_tests)) {
        testkit::PrivateBus::startProcessBus();
    }
    testkit::TemporaryHome::begin();  // for work done before the first test starts
    if (g_getenv("DISPLAY") || g_getenv("WAYLAND_DISPLAY")) {
        if (gtk_init_check()) {
            Gtk::init_gtkmm_internals();
            testkit::markGtkInitialised();
        }
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new TemporaryHomeListener);
    int result = RUN_ALL_TESTS();
    testkit::TemporaryHome::end();
    return result;
}
