#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testkit {

// HOME and the XDG folders point into a temporary folder made for the
// current test and removed after it.
class TemporaryHome {
public:
    static void begin();
    static void end();
    static std::filesystem::path root();
};

// Work every test starts with once its fresh folders are in place, such as
// making a shared instance of the code under test afresh, as a new launch
// finds it. Registered by a test executable's support code (at static
// initialisation); run in the order registered.
void addTestStartHook(std::function<void()> hook);
void runTestStartHooks();

void markGtkInitialised();
bool isGtkInitialised();

// Iterates the default main context until nothing is pending.
void runMainLoopUntilIdle();

// Iterates the default main context until the condition holds or the timeout
// passes; returns whether the condition held.
bool runMainLoopUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Iterates the default main context for the given time.
void runMainLoopFor(std::chrono::milliseconds duration);

std::filesystem::path fixturePath(const std::string& name);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);
// The bytes of a valid PNG picture of one pixel.
std::vector<std::uint8_t> onePixelPNG();

}  // namespace testkit

// Window tests derive from this; it fails (never skips) without a display.
#include <gtest/gtest.h>
class UITestBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::isGtkInitialised()) << "window tests need a display (run under xvfb-run)";
    }
    void TearDown() override { testkit::runMainLoopUntilIdle(); }
};
