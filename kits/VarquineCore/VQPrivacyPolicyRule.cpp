/*
 * Keeps the privacy pane's list of rules and translates between a rule's stored value and the one
 * shown. The list is built on first use with the analytics rule in it, and setPrivacyPolicies
 * replaces its contents.
 */
#include "VarquineCore/VQPrivacyPolicyRule.h"

#include "VarquineCore/VQAnalytics.h"
#include "ZRCore/Localization.h"

namespace {

std::vector<VQPrivacyPolicyRule>& rules() {
    static auto* list = new std::vector<VQPrivacyPolicyRule>{VQPrivacyPolicyRule::analyticsRule()};
    return *list;
}

}  // namespace

VQPrivacyPolicyRule VQPrivacyPolicyRule::analyticsRule() {
    return VQPrivacyPolicyRule{
        Localized("Send Anonymous Usage Statistics"),
        VQAnalytics::kAnalyticsEnabledKey,
        Localized("If enabled, the application records which of its features are used, so that we know what "
                  "to improve. The statistic is anonymous: no personal information, links or file names are "
                  "part of it."),
        false,
    };
}

bool VQPrivacyPolicyRule::isShownEnabled() const {
    // Comparing with != flips the value for an inverted rule: stored true shows as false.
    // setShownEnabled applies the same flip, so a shown value reads back unchanged.
    return ZRPreferences::shared().get(key) != isInverted;
}

void VQPrivacyPolicyRule::setShownEnabled(bool enabled) const {
    ZRPreferences::shared().perform(
        [&](ZRPreferences& preferences) { preferences.set(key, enabled != isInverted); });
}

const std::vector<VQPrivacyPolicyRule>& VQPrivacyPoliciesProvider::privacyPolicies() {
    return rules();
}

void VQPrivacyPoliciesProvider::setPrivacyPolicies(std::vector<VQPrivacyPolicyRule> list) {
    // Invalidates references to the previous rules, though the list object itself stays the same.
    rules() = std::move(list);
}
