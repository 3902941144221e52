/*
 * Builds the fixed user agents once, on first use, and tells which choice of the switcher a given
 * agent belongs to. The named list supplies the custom entries and is also searched by classify,
 * which looks up certain Safari entries by title to recognise agents that count as one of the
 * defaults. The titles therefore act as keys shared by both functions.
 */
#include "ui/guided_extraction/ZRUGEUserAgents.h"

#include <algorithm>

namespace ZRUGEUserAgents {

namespace {

using UserAgent = URLRequest::UserAgent;

UserAgent agent(const char* text) {
    return UserAgent(std::string(text));
}

}  // namespace

const UserAgent& defaultMobile() {
    // Allocated once and never freed, so the returned reference stays valid even while other
    // statics are destroyed at exit. The language makes this first initialisation thread-safe.
    static const auto* mobile =
        new UserAgent(agent("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/120.0.0.0 Mobile Safari/537.36"));
    return *mobile;
}

const std::vector<NamedAgent>& namedAgents() {
    // Changing a Safari title here means changing it in classify too: a title that is no longer
    // found there matches nothing, without any error.
    static const auto* list = new std::vector<NamedAgent>{
        {"Chrome 56", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_12_3) AppleWebKit/537.36 (KHTML, like "
                            "Gecko) Chrome/56.0.2924.87 Safari/537.36")},
        {"Chrome 69", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_13_6) AppleWebKit/537.36 (KHTML, like "
                            "Gecko) Chrome/69.0.3497.100 Safari/537.36")},
        {"Chrome 79", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_2) AppleWebKit/537.36 (KHTML, like "
                            "Gecko) Chrome/79.0.3945.88 Safari/537.36")},
        {"Chrome 89", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 11_2_3) AppleWebKit/537.36 (KHTML, like "
                            "Gecko) Chrome/89.0.4389.90 Safari/537.36")},
        {"Chrome 113",
         agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
               "Gecko) Chrome/113.0.0.0 Safari/537.36")},
        {"Firefox 54", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10.12; rv:54.0) Gecko/20100101 "
                             "Firefox/54.0")},
        {"Firefox 62", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10.13; rv:62.0) Gecko/20100101 "
                             "Firefox/62.0")},
        {"Firefox 109", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:109.0) Gecko/20100101 "
                              "Firefox/109.0")},
        {"Safari 10 (macOS)", UserAgent::macOS::Safari10()},
        {"Safari 12 (macOS)", UserAgent::macOS::Safari12()},
        {"Safari 14 (macOS)", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_6) AppleWebKit/605.1.15 "
                                    "(KHTML, like Gecko) Version/14.0 Safari/605.1.15")},
        {"Safari 16 (macOS)", agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                                    "(KHTML, like Gecko) Version/16.1 Safari/605.1.15")},
        {"Safari 8 (iOS)", UserAgent::iOS::Safari8()},
        {"Safari 11 (iOS)", UserAgent::iOS::Safari11()},
        {"Safari 14 (iOS)",
         agent("Mozilla/5.0 (iPhone; CPU iPhone OS 14_0 like Mac OS X) AppleWebKit/605.1.15 "
               "(KHTML, like Gecko) Version/14.0 Mobile/15E148 Safari/604.1")},
        {"Safari 16 (iOS)",
         agent("Mozilla/5.0 (iPhone; CPU iPhone OS 16_1 like Mac OS X) AppleWebKit/605.1.15 "
               "(KHTML, like Gecko) Version/16.1 Mobile/15E148 Safari/604.1")},
    };
    return *list;
}

Choice classify(const UserAgent& candidate) {
    // True when one of the titles names a listed entry whose agent equals the candidate. Title and
    // agent must match in the same entry, so the candidate being listed under some other title is
    // not enough.
    const auto named = [&](std::initializer_list<const char*> titles) {
        return std::any_of(titles.begin(), titles.end(), [&](const char* title) {
            const auto& list = namedAgents();
            return std::any_of(list.begin(), list.end(), [&](const NamedAgent& entry) {
                return entry.title == title && entry.agent == candidate;
            });
        });
    };
    // The first match wins, so an agent that fitted both groups would count as the default, not
    // the default mobile.
    if (candidate == UserAgent::defaultAgent() ||
        named({"Safari 10 (macOS)", "Safari 12 (macOS)", "Safari 14 (macOS)", "Safari 16 (macOS)"})) {
        return Choice::defaultAgent;
    }
    if (candidate == defaultMobile() || named({"Safari 8 (iOS)", "Safari 11 (iOS)", "Safari 14 (iOS)"})) {
        return Choice::defaultMobile;
    }
    // Takes whatever matched neither group, listed or not. The "Firefox 109" agent, for example,
    // ends here unless it equals one of the two defaults, since its title is in neither set.
    return Choice::custom;
}

}  // namespace ZRUGEUserAgents
