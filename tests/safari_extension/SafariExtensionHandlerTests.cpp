#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "ZRCore/URL.h"
#include "safari_extension/SafariExtensionHandler.h"

namespace {

using Keys = SafariPreferences::Keys;
using Handler = SafariExtensionHandler;

// The browser and the workspace as the handler reaches them, recorded.
class RecordingApplication : public SFSafariApplication {
public:
    // One request to a page script. The tab is its id from the snapshot, not its position in the
    // window.
    struct Dispatch {
        long long tab;
        std::string name;
        SFUserInfo userInfo;
    };
    struct Open {
        std::string url;
        // Whether Lumora is to come to the front with the link.
        bool activate;
    };

    void dispatchMessageToScript(long long tabID, const std::string& name,
                                 const SFUserInfo& userInfo) override {
        dispatched.push_back({tabID, name, userInfo});
    }
    void openURL(const std::string& url, bool activate) override { opened.push_back({url, activate}); }

    // Leaves the activation flag out, for tests that compare the links alone.
    std::vector<std::string> openedURLs() const {
        std::vector<std::string> urls;
        for (const auto& open : opened) {
            urls.push_back(open.url);
        }
        return urls;
    }

    // Both lists keep the order of the calls, which the tests rely on when they index them.
    std::vector<Dispatch> dispatched;
    std::vector<Open> opened;
};

// The values of a hand-off URL's query, decoded, in order.
std::vector<std::pair<std::string, std::string>> items(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> result;
    const auto parsed = URL::fromString(url);
    EXPECT_TRUE(parsed) << url;
    if (parsed) {
        for (const auto& item : parsed->queryItems()) {
            result.emplace_back(item.name, item.value.value_or("<none>"));
        }
    }
    return result;
}

class SafariExtensionHandlerTest : public ::testing::Test {
protected:
    // Cleared before and after, because the set outlives the handlers: a uuid left waiting by one
    // test would otherwise be visible in the next.
    void SetUp() override { Handler::pendingSubmissionIDs().clear(); }
    void TearDown() override { Handler::pendingSubmissionIDs().clear(); }

    // The lambda looks into the map whenever the handler asks, so it depends on the fixture
    // staying alive. A switch that a test has not set takes its default, as if there were no
    // settings file.
    Handler handler() {
        return Handler([this](Keys key) {
            const auto found = switches.find(key);
            return found != switches.end() ? found->second : SafariPreferences::defaultValue(key);
        });
    }

    // One window; the first tab is the active one.
    std::shared_ptr<SFSafariWindow> window(const std::vector<nlohmann::json>& tabs) {
        // The first tab must have an id, since operator[] on a const json has no defined result
        // for a missing key. With no tabs, activeTab is null.
        nlohmann::json snapshot = {
            {"id", 1}, {"activeTab", tabs.empty() ? nlohmann::json() : tabs[0]["id"]}, {"tabs", tabs}};
        return SFSafariWindow::fromSnapshot(snapshot, application);
    }
    // The lambda fills a local variable that is returned right away, so this relies on the
    // completion handler running before the call returns. The tests dereference the result and
    // therefore ask only for tabs that have a page.
    std::shared_ptr<SFSafariPage> pageOf(const std::shared_ptr<SFSafariWindow>& w, long long tab) {
        std::shared_ptr<SFSafariPage> page;
        w->tab(tab)->getActivePageWithCompletionHandler([&](std::shared_ptr<SFSafariPage> p) { page = p; });
        return page;
    }

    std::map<Keys, bool> switches;
    RecordingApplication application;
};

// The first four values after the name are the arguments of handOffURL; expected is the exact text
// of the link. An absent postprocessing leaves its item out altogether.
struct HandOffCase {
    const char* name;
    std::string link;
    std::string cookies;
    std::optional<std::string> postprocessing;
    bool passCookies;
    std::string expected;
};

void PrintTo(const HandOffCase& each, std::ostream* out) {
    *out << each.name;
}

class HandOffURLTest : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(HandOffURLTest, ItemsComeInOrderAndEveryValueSurvivesDecoding) {
    const auto& param = GetParam();
    // The result is checked twice: as exact text, which fixes the encoding, and decoded again,
    // which shows that no value was damaged on the way.
    const std::string url =
        Handler::handOffURL(param.link, param.cookies, param.postprocessing, param.passCookies);
    EXPECT_EQ(url, param.expected);
    // url and version are in every link and come first. The optional items follow, postprocessing
    // before cookies.
    std::vector<std::pair<std::string, std::string>> expected = {{"url", param.link}, {"version", "1.2"}};
    if (param.postprocessing) {
        expected.emplace_back("postprocessing", *param.postprocessing);
    }
    // Cookies need both the switch and a text that is not empty; an empty cookies item is never
    // expected.
    if (param.passCookies && !param.cookies.empty()) {
        expected.emplace_back("cookies", param.cookies);
    }
    EXPECT_EQ(items(url), expected);
}

// The third case traces the encoding: a space becomes %20, a plus %2B, so that it cannot be read
// as a space, and é its two UTF-8 bytes %C3%A9. In CookiesWhenOn the ampersand in "b=x&y" becomes
// %26, without which y would start an item of its own.
INSTANTIATE_TEST_SUITE_P(
    SafariExtensionHandler, HandOffURLTest,
    ::testing::Values(
        HandOffCase{"Plain", "https://example.com/watch", "", std::nullopt, false,
                    "lumora://ZROpenLink?url=https%3A%2F%2Fexample.com%2Fwatch&version=1.2"},
        // The page's own query and fragment stay inside the url value.
        HandOffCase{
            "QueryAndFragment", "https://example.com/watch?v=1&t=2#start", "", std::nullopt, false,
            "lumora://ZROpenLink?url=https%3A%2F%2Fexample.com%2Fwatch%3Fv%3D1%26t%3D2%23start&version=1.2"},
        HandOffCase{"SpacesPlusAndNonASCII", "https://example.com/a b+c/é", "", std::string("mp4"), false,
                    "lumora://ZROpenLink?url=https%3A%2F%2Fexample.com%2Fa%20b%2Bc%2F%C3%A9&version=1.2"
                    "&postprocessing=mp4"},
        HandOffCase{"CookiesWhenOn", "http://example.com/", "a=1; b=x&y", std::string("audio"), true,
                    "lumora://ZROpenLink?url=http%3A%2F%2Fexample.com%2F&version=1.2&postprocessing=audio"
                    "&cookies=a%3D1%3B%20b%3Dx%26y"},
        HandOffCase{"NoCookiesWhenOff", "http://example.com/", "a=1", std::nullopt, false,
                    "lumora://ZROpenLink?url=http%3A%2F%2Fexample.com%2F&version=1.2"},
        HandOffCase{
            "NoEmptyCookies", "http://example.com/", "", std::string("morvane"), true,
            "lumora://ZROpenLink?url=http%3A%2F%2Fexample.com%2F&version=1.2&postprocessing=morvane"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafariExtensionHandlerTest, AToolbarClickWithCookiesOnWaitsForThePageScriptsAnswerWhichCountsOnce) {
    switches[Keys::passCookiesToLumora] = true;
    auto h = handler();
    auto w = window({{{"id", 7}, {"url", "https://example.com/v"}}});
    h.toolbarItemClickedInWindow(*w);

    EXPECT_TRUE(application.opened.empty()) << "nothing goes out before the script answers";
    ASSERT_EQ(application.dispatched.size(), 1u);
    const auto& resubmit = application.dispatched[0];
    EXPECT_EQ(resubmit.tab, 7);
    EXPECT_EQ(resubmit.name, "resubmit");
    // A copy, so it stays usable however the list of dispatches changes later in the test.
    const std::string uuid = resubmit.userInfo.value("uuid", "");
    // The form of a random (version 4) UUID in capitals: the third group starts with 4, the fourth
    // with 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(
        uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << uuid;
    // The uuid has to be waiting already when the script answers, or the answer would count as
    // unknown.
    EXPECT_TRUE(Handler::pendingSubmissionIDs().contains(uuid));

    auto page = pageOf(w, 7);
    const SFUserInfo answer = {{"uuid", uuid}, {"cookies", "session=abc"}};
    h.messageReceivedWithName("ZROpenCurrentSite", *page, answer);
    ASSERT_EQ(application.opened.size(), 1u);
    // Cookies are the last item of a link, so back() finds them.
    EXPECT_EQ(items(application.opened[0].url).back(),
              (std::pair<std::string, std::string>{"cookies", "session=abc"}));
    // Taking the uuid out is what makes a repeated answer ineffective.
    EXPECT_FALSE(Handler::pendingSubmissionIDs().contains(uuid));

    // The same answer again, and one with a uuid never issued: nothing.
    h.messageReceivedWithName("ZROpenCurrentSite", *page, answer);
    // A well-formed uuid is not enough; it has to be one that is waiting.
    h.messageReceivedWithName("ZROpenCurrentSite", *page, {{"uuid", "00000000-0000-4000-8000-000000000000"}});
    EXPECT_EQ(application.opened.size(), 1u);

    // Without a uuid (the page script's own message) the page goes at once.
    h.messageReceivedWithName("ZROpenCurrentSite", *page, {{"cookies", "c=1"}});
    EXPECT_EQ(application.opened.size(), 2u);
}

TEST_F(SafariExtensionHandlerTest, AToolbarClickWithCookiesOffSendsThePageAtOnceWithoutCookies) {
    auto h = handler();
    // Two tabs, so that the link below also shows that the active one is sent and the other is
    // not.
    auto w = window(
        {{{"id", 3}, {"url", "https://example.com/v"}}, {{"id", 4}, {"url", "https://example.com/w"}}});
    h.toolbarItemClickedInWindow(*w);
    EXPECT_TRUE(application.dispatched.empty());
    EXPECT_EQ(application.openedURLs(),
              std::vector<std::string>{"lumora://ZROpenLink?url=https%3A%2F%2Fexample.com%2Fv&version=1.2"});
    // Cookies the script sends are dropped while the switch is off.
    h.messageReceivedWithName("ZROpenCurrentSite", *pageOf(w, 3), {{"cookies", "a=1"}});
    // Two items are url and version, so no cookies went along.
    EXPECT_EQ(items(application.opened.back().url).size(), 2u);
}

TEST_F(SafariExtensionHandlerTest, AToolbarClickWithoutActiveTabOrPageSendsNothing) {
    auto h = handler();
    // Built directly from a snapshot, because window() would make the first tab the active one.
    auto noActive = SFSafariWindow::fromSnapshot({{"id", 1}, {"tabs", {{{"id", 2}, {"url", "https://a/"}}}}},
                                                 application);
    h.toolbarItemClickedInWindow(*noActive);
    // A tab without a page, then below a page without an address. Both end the click quietly, and
    // with cookies off there is no request to a script either.
    auto noPage = window({{{"id", 2}, {"page", false}}});
    h.toolbarItemClickedInWindow(*noPage);
    auto noProperties = window({{{"id", 2}}});
    h.toolbarItemClickedInWindow(*noProperties);
    EXPECT_TRUE(application.opened.empty());
    EXPECT_TRUE(application.dispatched.empty());
}

// The message already carries the cookies, so they are used for every link and no page script is
// asked again.
TEST_F(SafariExtensionHandlerTest,
       OpenAllSitesSendsEveryTabWithAPageWhateverItsSchemeWithTheMessagesCookies) {
    switches[Keys::passCookiesToLumora] = true;
    auto h = handler();
    auto w = window({{{"id", 1}, {"url", "https://example.com/1"}},
                     {{"id", 2}, {"url", "file:///home/me/clip.mp4"}},
                     {{"id", 3}, {"page", false}},
                     {{"id", 4}, {"url", "http://example.com/4"}}});
    // Sent from tab 4, yet the links follow the order of the tabs. Tab 3 has no page and is passed
    // over, which leaves three of the four.
    h.messageReceivedWithName("ZROpenAllSites", *pageOf(w, 4), {{"cookies", "k=v"}});
    ASSERT_EQ(application.opened.size(), 3u);
    const std::vector<std::string> links = {"https://example.com/1", "file:///home/me/clip.mp4",
                                            "http://example.com/4"};
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto query = items(application.opened[i].url);
        // The url item comes first in a link, so front() is the page's address.
        EXPECT_EQ(query.front().second, links[i]);
        EXPECT_EQ(query.back(), (std::pair<std::string, std::string>{"cookies", "k=v"}));
    }
}

TEST_F(SafariExtensionHandlerTest, ContextMenuCommandsSendTheLinkOrThePageWithTheirPostProcessing) {
    switches[Keys::passCookiesToLumora] = true;
    auto h = handler();
    auto w = window({{{"id", 5}, {"url", "about:blank"}}, {{"id", 6}, {"url", "https://example.com/p"}}});
    // The link goes as it is, also from a page that is no web page.
    h.contextMenuItemSelectedWithCommand("SendSelectedLink", *pageOf(w, 5),
                                         {{"selectedLink", "not even a URL?"}, {"cookies", "c=1"}});
    // A selected link that is not a string sends nothing, and the page is not sent in its place.
    h.contextMenuItemSelectedWithCommand("SendSelectedLink", *pageOf(w, 5), {{"selectedLink", 42}});
    // Cookies of the wrong type are left out, but the page still goes.
    h.contextMenuItemSelectedWithCommand("SendMP4", *pageOf(w, 6), {{"cookies", 3}});
    h.contextMenuItemSelectedWithCommand("SendAudio", *pageOf(w, 6), nullptr);
    h.contextMenuItemSelectedWithCommand("SendMorvane", *pageOf(w, 6), {});
    h.contextMenuItemSelectedWithCommand("SendSomethingElse", *pageOf(w, 6), {});
    // Four of the six commands open something: the numeric link and the unknown command do not.
    ASSERT_EQ(application.opened.size(), 4u);
    EXPECT_EQ(items(application.opened[0].url),
              (std::vector<std::pair<std::string, std::string>>{
                  {"url", "not even a URL?"}, {"version", "1.2"}, {"cookies", "c=1"}}));
    const char* names[] = {"mp4", "audio", "morvane"};
    for (int i = 0; i < 3; ++i) {
        // opened[0] is the selected link, so the three pages start at index 1. None has a cookies
        // item although the switch is on, because no usable cookies came with the commands.
        EXPECT_EQ(items(application.opened[i + 1].url),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"url", "https://example.com/p"}, {"version", "1.2"}, {"postprocessing", names[i]}}));
    }
}

TEST_F(SafariExtensionHandlerTest, LumoraComesToTheFrontOnlyWhenTheActivationSwitchIsOff) {
    // Unset, on and off: the unset case shows that the default leaves Lumora behind.
    for (const std::optional<bool> withoutActivation :
         {std::optional<bool>(), std::optional(true), std::optional(false)}) {
        // The fixture is shared by the three rounds, so the switch of the previous round has to
        // go.
        switches.clear();
        if (withoutActivation) {
            switches[Keys::sendLinksWithoutActivation] = *withoutActivation;
        }
        application.opened.clear();
        auto h = handler();
        auto w = window({{{"id", 1}, {"url", "https://example.com/"}}});
        h.toolbarItemClickedInWindow(*w);
        ASSERT_EQ(application.opened.size(), 1u);
        // An empty optional is not equal to false, so activation is expected in the third round
        // alone.
        EXPECT_EQ(application.opened[0].activate, withoutActivation == false);
    }
}

// The tab is given without an id, which the test adds. hideSwitch is the setting to apply, hidden
// the answer expected.
struct MenuValidationCase {
    const char* name;
    std::string command;
    SFUserInfo userInfo;
    nlohmann::json tab;
    bool hideSwitch;
    bool hidden;
};

void PrintTo(const MenuValidationCase& each, std::ostream* out) {
    *out << each.name;
}

// The base is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ContextMenuValidationTest : public SafariExtensionHandlerTest,
                                  public ::testing::WithParamInterface<MenuValidationCase> {};

TEST_P(ContextMenuValidationTest, CommandsAreHiddenByTheirRules) {
    const auto& param = GetParam();
    switches[Keys::hidePostprocessingContextualMenuOptions] = param.hideSwitch;
    auto h = handler();
    nlohmann::json tab = param.tab;
    // Set on a copy, since the parameter is const, and before window() is called, which reads the
    // id.
    tab["id"] = 9;
    auto w = window({tab});
    int calls = 0;
    bool hidden = false;
    // Starts with a text, so that the nullopt checked below must have come from the handler: the
    // item keeps its title.
    std::optional<std::string> title = "unset";
    h.validateContextMenuItemWithCommand(param.command, *pageOf(w, 9), param.userInfo,
                                         [&](bool hide, const std::optional<std::string>& replacement) {
                                             ++calls;
                                             hidden = hide;
                                             title = replacement;
                                         });
    // The answer must come before the call returns, and just once.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hidden, param.hidden);
    EXPECT_EQ(title, std::nullopt);
}

const nlohmann::json kWebPage = {{"url", "https://example.com/"}};
const nlohmann::json kFilePage = {{"url", "file:///tmp/a.html"}};

// SendSelectedLink depends on the presence of selectedLink alone: its type, the page and the
// switch make no difference. The post-processing commands need a page under http or https and the
// switch off. The scheme is compared as written, so HTTPS in capitals hides the command.
INSTANTIATE_TEST_SUITE_P(
    SafariExtensionHandler, ContextMenuValidationTest,
    ::testing::Values(
        MenuValidationCase{"LinkShown", "SendSelectedLink", {{"selectedLink", "x"}}, kFilePage, true, false},
        MenuValidationCase{
            "LinkOfAnyTypeShown", "SendSelectedLink", {{"selectedLink", 1}}, kWebPage, false, false},
        MenuValidationCase{"LinkMissing", "SendSelectedLink", {{"cookies", "c"}}, kWebPage, false, true},
        MenuValidationCase{"LinkNoUserInfo", "SendSelectedLink", nullptr, kWebPage, false, true},
        MenuValidationCase{"LinkEmptyUserInfo", "SendSelectedLink", SFUserInfo::object(), kWebPage, false,
                           true},
        MenuValidationCase{"MP4OnWebPage", "SendMP4", nullptr, kWebPage, false, false},
        MenuValidationCase{"MP4HiddenBySwitch", "SendMP4", nullptr, kWebPage, true, true},
        MenuValidationCase{"AudioOnFile", "SendAudio", nullptr, kFilePage, false, true},
        MenuValidationCase{"MorvaneOnUppercaseScheme",
                           "SendMorvane",
                           nullptr,
                           {{"url", "HTTPS://example.com/"}},
                           false,
                           true},
        MenuValidationCase{"MorvaneWithoutProperties", "SendMorvane", nullptr, nlohmann::json::object(),
                           false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafariExtensionHandlerTest, TheToolbarButtonIsEnabledOnlyOnAWebPageAndHasNoBadge) {
    // Http and https enable the button. Other schemes, a page without an address and a tab without
    // a page turn it off, and those cases still have to be answered.
    const std::vector<std::pair<nlohmann::json, bool>> cases = {
        {{{"id", 1}, {"url", "http://example.com/"}}, true},
        {{{"id", 1}, {"url", "https://example.com/"}}, true},
        {{{"id", 1}, {"url", "about:blank"}}, false},
        {{{"id", 1}, {"url", "moz-extension://abc/page.html"}}, false},
        {{{"id", 1}}, false},
        {{{"id", 1}, {"page", false}}, false},
    };
    auto h = handler();
    for (const auto& [tab, enabled] : cases) {
        auto w = window({tab});
        int calls = 0;
        h.validateToolbarItemInWindow(*w, [&](bool on, const std::string& badge) {
            ++calls;
            EXPECT_EQ(on, enabled) << tab.dump();
            EXPECT_EQ(badge, "");
        });
        // Without this count a handler that never answered would pass, because the expectations
        // above sit inside the callback.
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace
