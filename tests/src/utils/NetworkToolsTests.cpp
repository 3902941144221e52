/*
 * Checks two features: recognising certain network tools among the running programs, and warning
 * the user about them once. The first test feeds hand-made applications to the match rules. The
 * next two list processes, first from the real /proc and then from a made-up directory of the same
 * shape. The last test joins both parts: the delegate gets a replaceable source of applications,
 * alerts are answered by script, and the flags in the preferences decide whether a warning is
 * shown again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRAppDelegate.h"
#include "ZRPreferences+UI.h"
#include "src/support/AppDelegateFixture.h"
#include "testkit/TestEnvironment.h"
#include "utils/ZRRunningApplications.h"

namespace fs = std::filesystem;

namespace {

// The process identifier is a fixed 1, as the match rules are tested on the two texts alone.
// Leaving out the name gives an application without one, which differs from an empty name.
ZRRunningApplication app(std::optional<std::string> identifier,
                         std::optional<std::string> name = std::nullopt) {
    return ZRRunningApplication{1, std::move(identifier), std::move(name)};
}

TEST(NetworkToolsTest, TheMatchRulesOfBothWarnings) {
    struct Case {
        ZRRunningApplication application;
        bool adLock;
        bool littleSnitch;
    };
    // The AdLock rule looks in the identifier, ignoring case and position, so
    // "com.Adguard.ADLOCK-helper" matches while the bare name "adlock" does not. In the other rule
    // "snitchd" matches but "obdev-micro-snitch" is excepted. "HandsOff" counts as a name, never
    // as an identifier here, and needs an identifier beside it that is not itself ruled out, as
    // "launchbar" is.
    const std::vector<Case> cases = {
        {app("adlock"), true, false},
        {app("com.Adguard.ADLOCK-helper"), true, false},
        {app(std::nullopt, "adlock"), false, false},
        {app("at.obdev.littlesnitch"), false, true},
        {app("AT.OBDEV.LAUNCHBAR"), false, false},
        {app("obdev-micro-snitch"), false, false},
        {app("snitchd"), false, true},
        {app("SnItCh"), false, true},
        {app("handsoff-daemon"), false, false},
        {app("helper", "HandsOff"), false, true},
        {app("helper", "Hands Off"), false, false},
        {app("launchbar", "handsoff"), false, false},
        {app(std::nullopt, "handsoff"), false, false},
        {app("firefox", "firefox"), false, false},
    };
    for (const auto& c : cases) {
        const std::string label = c.application.bundleIdentifier.value_or("<none>") + " / " +
                                  c.application.localizedName.value_or("<none>");
        EXPECT_EQ(ZRAppDelegate::matchesAdLock(c.application), c.adLock) << label;
        EXPECT_EQ(ZRAppDelegate::matchesLittleSnitchOrHandsOff(c.application), c.littleSnitch) << label;
    }
}

TEST(NetworkToolsTest, RunningApplicationsAreTheUsersProcessesInProc) {
    const auto applications = ZRRunningApplications::runningApplications();
    auto self = std::find_if(applications.begin(), applications.end(), [](const auto& application) {
        return application.processIdentifier == getpid();
    });
    // Must stop the test here, since the next lines dereference the iterator.
    ASSERT_NE(self, applications.end());
    EXPECT_EQ(self->bundleIdentifier, std::optional<std::string>("test_lumora"));
    EXPECT_EQ(self->localizedName, std::optional<std::string>("test_lumora"));
    EXPECT_TRUE(std::is_sorted(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
        return a.processIdentifier < b.processIdentifier;
    }));
}

// Directories whose names are not entirely digits, "self" and "3x", must be skipped, so four
// directories give two applications.
TEST(NetworkToolsTest, AProcessWithoutAReadableExecutableHasNoIdentifier) {
    const fs::path proc = testkit::TemporaryHome::root() / "proc";
    fs::create_directories(proc / "12");
    fs::create_directories(proc / "7");
    fs::create_directories(proc / "self");
    fs::create_directories(proc / "3x");
    // The link dangles on purpose: Linux appends " (deleted)" to the target once a running
    // program's file is gone. The identifier must come from the link text with that ending cut
    // off, giving "obdev-snitch".
    fs::create_symlink("/usr/bin/obdev-snitch (deleted)", proc / "12/exe");
    testkit::writeFile(proc / "12/comm", "snitch\n");
    testkit::writeFile(proc / "7/comm", "kworker\n");
    const auto applications = ZRRunningApplications::runningApplications(proc);
    ASSERT_EQ(applications.size(), 2u);
    // Process 7 comes before 12, so the order is numeric; sorted as text, "12" would come first.
    // Without an exe link the identifier is absent, while the name still comes from comm without
    // its newline.
    EXPECT_EQ(applications[0], (ZRRunningApplication{7, std::nullopt, "kworker"}));
    EXPECT_EQ(applications[1], (ZRRunningApplication{12, "obdev-snitch", "snitch"}));
    EXPECT_TRUE(ZRRunningApplications::runningApplications(proc / "missing").empty());
}

class NetworkToolsUI : public apptest::AppDelegateUITest {};

TEST_F(NetworkToolsUI, EachWarningIsShownOnceAndOnlyWhenItsToolRuns) {
    std::vector<ZRRunningApplication> running = {app("firefox", "firefox")};
    // The lambda captures the list by reference, so assigning to running later changes what the
    // delegate sees without setting a new source.
    delegate->setRunningApplicationsSource([&] { return running; });
    {
        apptest::AlertAnswerer answers({{"OK"}, {"OK"}});
        delegate->_detectAdLock();
        delegate->_detectLittleSnitchOrHandsOff();
        // Gives an alert that is put off to the main loop time to appear; without this the check
        // for no alerts could pass too early.
        testkit::runMainLoopFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(answers.seen().empty());
        EXPECT_FALSE(ZRPreferences::shared().get(ZRPreferencesUI::didInformAboutAdlockKey));
        EXPECT_FALSE(ZRPreferences::shared().get(ZRCorePreferences::informedAboutLittleSnitchAndHandsOff));
    }
    // An application that matches neither rule stands first, so the search has to go on past it.
    running = {app("at.obdev.launchbar"), app("adlock-service"), app("at.obdev.littlesnitch")};
    {
        apptest::AlertAnswerer answers({{"OK"}, {"OK"}});
        delegate->_detectAdLock();
        delegate->_detectLittleSnitchOrHandsOff();
        // The size is checked straight after the calls, without running the main loop, and guards
        // the indexing below. The AdLock alert must come first, in the order of the calls.
        ASSERT_EQ(answers.seen().size(), 2u);
        EXPECT_TRUE(answers.seen()[0].message.starts_with("Lumora has found that you are running AdLock."));
        EXPECT_TRUE(
            answers.seen()[1].message.starts_with("Lumora has found that you are running Little Snitch"));
        for (const auto& seen : answers.seen()) {
            EXPECT_TRUE(seen.informative.ends_with("This message will be shown only once."))
                << seen.informative;
            EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
        }
    }
    // Stored at once, for the next launch too.
    ZRPreferences::resetSharedForTesting();
    EXPECT_TRUE(ZRPreferences::shared().get(ZRPreferencesUI::didInformAboutAdlockKey));
    EXPECT_TRUE(ZRPreferences::shared().get(ZRCorePreferences::informedAboutLittleSnitchAndHandsOff));
    {
        // The same tools are still in the running list, so the stored flags alone keep the alerts
        // away.
        apptest::AlertAnswerer answers({{"OK"}, {"OK"}});
        delegate->_detectAdLock();
        delegate->_detectLittleSnitchOrHandsOff();
        testkit::runMainLoopFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(answers.seen().empty());
    }
}

}  // namespace
