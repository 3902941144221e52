/*
 * Checks how privacy rules, stored preferences and analytics events work together. A rule wraps a
 * boolean preference key and may show its opposite; ticking it writes the preference, and the
 * analytics class consults that preference before it passes an event to its handler. The list of
 * rules and the handler are static and the preferences are shared, so the fixture puts all three
 * back after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VarquineCore/VQAnalytics.h"
#include "VarquineCore/VQPrivacyPolicyRule.h"
#include "testkit/TestEnvironment.h"

namespace {

// Two keys with opposite defaults, used only here, so the tests do not disturb a real setting.
constexpr ZRPreferenceKey<bool> kDisableFeature{"TestDisableFeature", false};
constexpr ZRPreferenceKey<bool> kSendStatistics{"TestSendStatistics", true};

class VQPrivacyPolicyTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    // The rules are put back to the single analytics rule, which the first test expects to find.
    // The handlers set below capture local variables of their tests, so the handler must be
    // cleared as well.
    void TearDown() override {
        VQPrivacyPoliciesProvider::setPrivacyPolicies({VQPrivacyPolicyRule::analyticsRule()});
        VQAnalytics::setEventHandler({});
        ZRPreferences::resetSharedForTesting();
    }
};

TEST_F(VQPrivacyPolicyTest, UntilReplacedTheRulesAreTheKitsAnalyticsRule) {
    const auto& rules = VQPrivacyPoliciesProvider::privacyPolicies();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].key.key, VQAnalytics::kAnalyticsEnabledKey.key);
    EXPECT_FALSE(rules[0].isInverted);
    EXPECT_FALSE(rules[0].title.empty());
    EXPECT_FALSE(rules[0].description.empty());
    // Nothing is collected until the user allows it.
    EXPECT_FALSE(rules[0].isShownEnabled());

    // Replaces the whole list rather than adding to it, which is why the analytics rule is passed
    // again to reach a size of 2.
    VQPrivacyPoliciesProvider::setPrivacyPolicies(
        {VQPrivacyPolicyRule::analyticsRule(), {"Feature", kDisableFeature, "About it", true}});
    ASSERT_EQ(VQPrivacyPoliciesProvider::privacyPolicies().size(), 2u);
    EXPECT_EQ(VQPrivacyPoliciesProvider::privacyPolicies()[1].title, "Feature");
}

TEST_F(VQPrivacyPolicyTest, AnInvertedRuleShowsTheOppositeOfItsStoredValue) {
    struct Case {
        ZRPreferenceKey<bool> key;
        bool inverted;
        bool stored;
        bool shown;
    };
    // All four combinations of inversion and stored value. In the first row the stored false is
    // shown as true; ticking it off then stores true.
    const Case cases[] = {
        {kDisableFeature, true, false, true},
        {kDisableFeature, true, true, false},
        {kSendStatistics, false, true, true},
        {kSendStatistics, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key.key) + (c.inverted ? " inverted" : "") + (c.stored ? " on" : " off"));
        const VQPrivacyPolicyRule rule{"Title", c.key, "Description", c.inverted};
        ZRPreferences::shared().set(c.key, c.stored);
        EXPECT_EQ(rule.isShownEnabled(), c.shown);

        // What the user ticks is written back through the key, inverted as shown, and stored.
        rule.setShownEnabled(!c.shown);
        EXPECT_EQ(ZRPreferences::shared().get(c.key), !c.stored);
        // Drops the values in memory, so that the second read has to find the written value in
        // storage.
        ZRPreferences::resetSharedForTesting();
        EXPECT_EQ(ZRPreferences::shared().get(c.key), !c.stored);
    }
}

TEST_F(VQPrivacyPolicyTest, EventsAreRecordedOnlyWhileTheAnalyticsRuleAllowsThem) {
    std::vector<std::string> recorded;
    // The handler stands at the end of the path: an event reaches it only if its name is valid and
    // the preference allows it. reportEvent returns whether that happened.
    VQAnalytics::setEventHandler([&](const std::string& name) { recorded.push_back(name); });

    EXPECT_FALSE(VQAnalytics::reportEvent("lumora.history.open"));
    VQPrivacyPolicyRule::analyticsRule().setShownEnabled(true);
    EXPECT_TRUE(VQAnalytics::reportEvent("lumora.history.open"));
    EXPECT_TRUE(VQAnalytics::reportEvent("lumora.custom.integration.import"));
    VQPrivacyPolicyRule::analyticsRule().setShownEnabled(false);
    EXPECT_FALSE(VQAnalytics::reportEvent("lumora.search"));
    EXPECT_EQ(recorded,
              (std::vector<std::string>{"lumora.history.open", "lumora.custom.integration.import"}));
}

TEST_F(VQPrivacyPolicyTest, OnlyLowercaseDottedEventNamesAreRecorded) {
    ZRPreferences::shared().set(VQAnalytics::kAnalyticsEnabledKey, true);
    std::vector<std::string> recorded;
    VQAnalytics::setEventHandler([&](const std::string& name) { recorded.push_back(name); });
    // Parts are separated by single dots and none may be empty, so a dot at either end or two in a
    // row is refused. Digits are fine, while capitals, hyphens, white space and non-ASCII letters
    // are not. The trailing newline catches a pattern whose end anchor would tolerate one.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"lumora.search", true},
        {"lumora", true},
        {"lumora.enable.download.throttle", true},
        {"h264.mp4", true},
        {"", false},
        {"Lumora.search", false},
        {"lumora..search", false},
        {".lumora", false},
        {"lumora.", false},
        {"lumora search", false},
        {"lumora.search\n", false},
        {"lumora-search", false},
        {"lumora.histöry", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VQAnalytics::isValidEventName(c.name), c.valid) << c.name;
        EXPECT_EQ(VQAnalytics::reportEvent(c.name), c.valid) << c.name;
    }
    // Matches the four valid rows of the table; a row added there as valid must be counted here.
    EXPECT_EQ(recorded.size(), 4u);
}

}  // namespace
