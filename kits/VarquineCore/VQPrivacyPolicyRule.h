#pragma once

#include <string>
#include <vector>

#include "ZRCore/ZRPreferenceKey.h"

// One data-collection setting the privacy pane offers: a title, the Bool
// setting it stands for, what it means, and whether the pane shows the stored
// value inverted (a setting that disables a feature shown as "Enable ...").
// The key is a constant of the layer that owns the setting (its text must
// outlive the rule).
struct VQPrivacyPolicyRule {
    std::string title;
    ZRPreferenceKey<bool> key;
    std::string description;
    bool isInverted = false;

    // The kit's own rule: whether VQAnalytics may record usage events.
    static VQPrivacyPolicyRule analyticsRule();

    // The value as the pane shows it, and a change made there, written
    // through the key and stored at once.
    bool isShownEnabled() const;
    void setShownEnabled(bool enabled) const;
};

// The rules the privacy pane lists, in order. Until the application replaces
// them there is one: VQPrivacyPolicyRule::analyticsRule(). Main thread only.
struct VQPrivacyPoliciesProvider {
    static const std::vector<VQPrivacyPolicyRule>& privacyPolicies();
    static void setPrivacyPolicies(std::vector<VQPrivacyPolicyRule> rules);
};
