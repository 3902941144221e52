// The main of every test executable: gives each test fresh XDG folders and a
// fresh HOME, and initialises GTK once when a display is there and the
// executable links the toolkit part of the test kit (testkit/toolkit).
#include <glib.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"

namespace testkit {
// Defined by testkit/toolkit; executables of toolkit-free libraries have none.
__attribute__((weak)) bool initialiseToolkit();
}  // namespace testkit

namespace {

class TemporaryHomeListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        testkit::TemporaryHome::begin();
        testkit::runTestStartHooks();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { testkit::TemporaryHome::end(); }
};

}  // namespace

// Read by UndefinedBehaviorSanitizer before main, under the options of the environment.
extern "C" const char* __ubsan_default_options() {
    return "suppressions=" LUMORA_UBSAN_SUPPRESSIONS;
}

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
    if ((g_getenv("DISPLAY") || g_getenv("WAYLAND_DISPLAY")) && testkit::initialiseToolkit &&
        testkit::initialiseToolkit()) {
        testkit::markGtkInitialised();
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new TemporaryHomeListener);
    int result = RUN_ALL_TESTS();
    testkit::TemporaryHome::end();
    return result;
}
