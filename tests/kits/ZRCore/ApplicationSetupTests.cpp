/*
 * Checks ZRApplicationSetup: the build it describes, the two sources of debug mode, and the state
 * provider it holds. Debug mode comes from a stored preference or from an environment variable,
 * and the variable wins. The setup object, the preferences and the environment are shared by the
 * whole process, so the fixture resets them around each test. The last tests cover the state
 * items, from their order to the text each one gives.
 */
#include <gtest/gtest.h>

#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"

#include <glib.h>

#include <regex>

namespace {

class ApplicationSetupTest : public ::testing::Test {
protected:
    // The variable goes first, because it would override the preference. The flag is cleared after
    // the preferences are reset, so that each test starts with debug mode off.
    void SetUp() override {
        g_unsetenv(ZRApplicationSetup::kDebugModeEnvironmentVariable);
        ZRPreferences::resetSharedForTesting();
        ZRApplicationSetup::shared().setRunningInDebugMode(false);
    }
    // The provider is released too, since the shared setup would otherwise keep a test's object
    // alive.
    void TearDown() override {
        g_unsetenv(ZRApplicationSetup::kDebugModeEnvironmentVariable);
        ZRApplicationSetup::shared().setApplicationStateProvider(nullptr);
        ZRApplicationSetup::shared().setRunningInDebugMode(false);
        ZRPreferences::resetSharedForTesting();
    }
    static ZRApplicationSetup& setup() { return ZRApplicationSetup::shared(); }
};

}  // namespace

TEST_F(ApplicationSetupTest, DescribesThisBuild) {
    EXPECT_EQ(setup().applicationIdentifier(), "com.quenbright.Lumora");
    EXPECT_EQ(setup().version(), LUMORA_VERSION);
#ifdef NDEBUG
    // With assertions off the build may be of several types, so only debug is ruled out.
    EXPECT_NE(setup().buildType(), ZRApplicationSetup::BuildType::debug);
#else
    EXPECT_EQ(setup().buildType(), ZRApplicationSetup::BuildType::debug) << "assertions on: a debug build";
    EXPECT_FALSE(setup().isBetaBuild());
    EXPECT_EQ(setup().versionDescription(),
              std::string(LUMORA_VERSION) + " [" + setup().buildNumber() + "] - Debug");
#endif
    using BuildType = ZRApplicationSetup::BuildType;
    EXPECT_EQ(ZRApplicationSetup::name(BuildType::beta), "Beta");
    EXPECT_EQ(ZRApplicationSetup::name(BuildType::release), "Release");
    EXPECT_EQ(ZRApplicationSetup::name(BuildType::appStore), "App Store");
}

TEST_F(ApplicationSetupTest, ThePreferenceTurnsDebugModeAndDebugLoggingOn) {
    EXPECT_FALSE(setup().isRunningInDebugMode());
    EXPECT_FALSE(ZRDebugLogging::enabled);

    // Written straight to the preferences, not through the setter, so both checks below depend on
    // the setup following the stored value.
    ZRPreferences::shared().set(ZRApplicationSetup::kDebugModeKey, true);  // as a preference pane would
    EXPECT_TRUE(setup().isRunningInDebugMode());
    EXPECT_TRUE(ZRDebugLogging::enabled);

    setup().setRunningInDebugMode(false);
    EXPECT_FALSE(setup().isRunningInDebugMode());
    EXPECT_FALSE(ZRDebugLogging::enabled);
    // The default passed here is true, so a false answer proves that the setter stored a value and
    // did not just remove the key.
    EXPECT_FALSE(ZRPreferences::shared().boolean("ZRDebugMode", true));
}

TEST_F(ApplicationSetupTest, TheEnvironmentTurnsDebugModeOn) {
    // Of these values only "1" and "true", in whatever case, turn the mode on. The whole value is
    // compared: "11" begins with "1" and still counts as off.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true},      {"true", true}, {"TRUE", true}, {"True", true}, {"0", false},
                 {"false", false}, {"yes", false}, {"", false},    {"11", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        g_setenv(ZRApplicationSetup::kDebugModeEnvironmentVariable, c.value, TRUE);
        EXPECT_EQ(setup().isRunningInDebugMode(), c.on);
    }
    // The setter stores false while the variable is still "1", and the mode stays on.
    g_setenv(ZRApplicationSetup::kDebugModeEnvironmentVariable, "1", TRUE);
    setup().setRunningInDebugMode(false);
    EXPECT_TRUE(setup().isRunningInDebugMode())
        << "the preference cannot switch off what the environment asks for";
}

namespace {

// Extends the basic list as an application would: it takes the inherited items first and appends
// its own, so the basic ones keep their positions.
class TestStateProvider : public ZRBasicApplicationStateProvider {
public:
    std::vector<ZRApplicationStateItem> stateItems() const override {
        auto items = ZRBasicApplicationStateProvider::stateItems();
        items.push_back({"Downloaders", false, "None"});
        items.push_back({"Custom Integrations", true, "\n\tSite: 'https://example\\.com/.*'"});
        return items;
    }
};

}  // namespace

TEST_F(ApplicationSetupTest, HoldsTheStateProviderWhoseItemsStartWithTheBasicOnes) {
    EXPECT_EQ(setup().applicationStateProvider(), nullptr);
    // The two clock readings bracket the construction. A launch time taken later, for instance
    // when it is first asked for, would fall after the second one.
    const auto before = std::chrono::system_clock::now();
    auto provider = std::make_shared<TestStateProvider>();
    const auto after = std::chrono::system_clock::now();
    setup().setApplicationStateProvider(provider);
    ASSERT_EQ(setup().applicationStateProvider(), provider);

    EXPECT_GE(provider->launchTime(), before);
    EXPECT_LE(provider->launchTime(), after);

    const auto items = setup().applicationStateProvider()->stateItems();
    std::vector<std::string> titles;
    for (const auto& item : items) {
        titles.push_back(item.title);
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Application", "Version", "Debug Mode", "Launch Time", "Running Time",
                                        "Operating System", "Downloaders", "Custom Integrations"}));
    EXPECT_EQ(items[0].value, "com.quenbright.Lumora");
    EXPECT_EQ(items[1].value, setup().versionDescription());
    EXPECT_EQ(items[2].value, "false");
    // The launch time must be in UTC with whole seconds, and the running time below must have
    // two-digit minutes and seconds after hours of any length, as in 0:00:05.
    EXPECT_TRUE(std::regex_match(items[3].value, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << items[3].value;
    EXPECT_TRUE(std::regex_match(items[4].value, std::regex(R"(\d+:\d\d:\d\d)"))) << items[4].value;
    EXPECT_FALSE(items[5].value.empty());
}

// The flag chooses what follows the colon: a space when it is false, a line break when it is true.
// The value itself is left as it is, so its tabs must already be there.
TEST(ApplicationStateItemTest, DescriptionPutsAMultiLineValueOnItsOwnLines) {
    EXPECT_EQ((ZRApplicationStateItem{"Downloaders", false, "None"}).description(), "Downloaders: None");
    EXPECT_EQ((ZRApplicationStateItem{"Custom Integrations", true, "\tA\n\tB"}).description(),
              "Custom Integrations:\n\tA\n\tB");
}
