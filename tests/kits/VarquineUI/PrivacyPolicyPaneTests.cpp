/*
 * Checks a preferences pane that builds itself from a list of privacy rules, one check box and
 * description per rule. The rules come from a provider shared by the whole process, and each names
 * the preference key that its box reads and writes. The fixture installs three rules before each
 * test and puts the single analytics rule back afterwards. The tests then compare the boxes with
 * the stored values in both directions.
 */
#include <gtest/gtest.h>

#include <gtkmm/label.h>

#include <string>
#include <vector>

#include "VarquineCore/VQAnalytics.h"
#include "VarquineUI/VQPrivacyPolicyPreferencesViewController.h"
#include "testkit/TestEnvironment.h"

namespace {

// This key stores that a feature is disabled, while its box is labelled "Enable", so its rule has
// to be an inverted one: the default false shows as a ticked box.
constexpr ZRPreferenceKey<bool> kDisableTopDownloads{"TestDisableTopDownloads", false};
constexpr ZRPreferenceKey<bool> kSendStatistics{"TestSendStatistics", true};

class VQPrivacyPolicyPaneUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        // The last field of a rule tells whether its box shows the opposite of the stored value;
        // here that holds for the first custom rule and not for the second.
        VQPrivacyPoliciesProvider::setPrivacyPolicies({
            VQPrivacyPolicyRule::analyticsRule(),
            {"Enable Top Downloads Feature", kDisableTopDownloads, "Lists what others download.", true},
            {"Send Anonymous Site Statistics", kSendStatistics, "Which sites are used.", false},
        });
    }
    void TearDown() override {
        // The rules outlive the test, so they are put back for whatever runs next in this process.
        VQPrivacyPoliciesProvider::setPrivacyPolicies({VQPrivacyPolicyRule::analyticsRule()});
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    static std::vector<bool> states(const VQPrivacyPolicyPreferencesViewController& pane) {
        std::vector<bool> shown;
        for (auto* box : pane.checkButtons()) {
            shown.push_back(box->get_active());
        }
        return shown;
    }
};

TEST_F(VQPrivacyPolicyPaneUI, EveryRuleIsACheckBoxAndInvertedRulesShowTheOppositeValue) {
    VQPrivacyPolicyPreferencesViewController pane;
    EXPECT_EQ(pane.paneIdentifier(), "VQPrivacyPolicyPreferencesViewController");
    EXPECT_EQ(pane.paneName(), "Privacy");
    // The boxes exist only once the view has been asked for, so this comes before checkButtons is
    // used.
    pane.view();
    ASSERT_EQ(pane.checkButtons().size(), 3u);
    EXPECT_EQ(pane.checkButtons()[1]->get_label(), "Enable Top Downloads Feature");
    EXPECT_EQ(pane.checkButtons()[2]->get_label(), "Send Anonymous Site Statistics");
    // Stored: analytics off, top downloads not disabled, statistics on (defaults).
    EXPECT_EQ(states(pane), (std::vector<bool>{false, true, true}));

    // The description stands under its box.
    auto* description = dynamic_cast<Gtk::Label*>(pane.checkButtons()[1]->get_next_sibling());
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->get_text(), "Lists what others download.");
}

TEST_F(VQPrivacyPolicyPaneUI, TogglingABoxWritesThroughTheRulesKey) {
    VQPrivacyPolicyPreferencesViewController pane;
    pane.view();
    // This box is inverted, so unticking it stores true under the "disable" key, while unticking
    // the next one stores false.
    pane.checkButtons()[1]->set_active(false);  // the user switches top downloads off
    pane.checkButtons()[2]->set_active(false);
    pane.checkButtons()[0]->set_active(true);
    // Stored at once, as the next run reads them.
    ZRPreferences::resetSharedForTesting();
    EXPECT_TRUE(ZRPreferences::shared().get(kDisableTopDownloads));
    EXPECT_FALSE(ZRPreferences::shared().get(kSendStatistics));
    EXPECT_TRUE(ZRPreferences::shared().get(VQAnalytics::kAnalyticsEnabledKey));
}

TEST_F(VQPrivacyPolicyPaneUI, LoadingAgainShowsChangesMadeElsewhereAndTheCurrentRules) {
    VQPrivacyPolicyPreferencesViewController pane;
    pane.view();
    ZRPreferences::shared().set(kDisableTopDownloads, true);
    // The open pane does not have to follow the preferences by itself; loading is what brings the
    // boxes up to date. The stored true shows as an unticked box.
    pane.loadPreferences();
    EXPECT_EQ(states(pane), (std::vector<bool>{false, false, true}));

    VQPrivacyPoliciesProvider::setPrivacyPolicies({VQPrivacyPolicyRule::analyticsRule()});
    pane.loadPreferences();
    // Loading also rebuilds the boxes from the current rules, so pointers taken from checkButtons
    // before it should not be kept.
    EXPECT_EQ(pane.checkButtons().size(), 1u);
}

}  // namespace
