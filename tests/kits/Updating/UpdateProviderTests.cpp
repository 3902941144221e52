/*
 * Exercises the update provider on three levels: its parsing and comparing functions, its
 * background check against a loopback HTTP server, and the check a user asks for, which ends in a
 * GTK alert. The provider is one shared object that takes its feed address from the shared
 * preferences, so the fixtures point that key at their own server and reset the preferences around
 * each test. A test that checks over the network starts the check and then turns the main loop
 * until its callback has run. A feed that was read also sets or lifts a flag in the shared message
 * center, which the network fixture clears afterwards.
 */
#include <gtest/gtest.h>

#include <gtkmm/messagedialog.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Updating/PLUpdateProvider.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRMessageCenter.h"
#include "testkit/TestEnvironment.h"
#include "testkit/TestServer.h"

using namespace std::chrono_literals;
using Outcome = PLUpdateProvider::CheckResult::Outcome;

namespace {

PLUpdateProvider& provider() {
    return PLUpdateProvider::shared();
}

// Pastes the arguments in without escaping, so a quote or backslash in them would break the JSON.
// There is no "minimumVersion" in the body, so a feed made here leaves an update optional.
std::string feed(const std::string& version, const std::string& url = "https://example.com/lumora/download") {
    return R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "notes": "Fixes."})";
}

TEST(PLUpdateProviderTest, VersionsCompareNumberByNumber) {
    // A leading "v" is dropped and a trailing zero is kept: "v2.0" gives {2, 0}, not {2}. Treating
    // 1.2 and 1.2.0 as equal is therefore left to the comparison.
    EXPECT_EQ(PLUpdateProvider::parseVersion("1.4.2"), (std::vector<unsigned>{1, 4, 2}));
    EXPECT_EQ(PLUpdateProvider::parseVersion("v2.0"), (std::vector<unsigned>{2, 0}));
    // A bad string is refused as a whole instead of being read up to the first odd character:
    // "1.2-beta" must not turn into {1, 2}. Leading space, empty parts and a comma are refused as
    // well.
    for (const char* bad :
         {"", "v", "1..2", "1.2.", ".1", "1.2-beta", "one", "1,2", " 1.2", "1.2.3.4.5.6.7.8.9.10.11."}) {
        EXPECT_FALSE(PLUpdateProvider::parseVersion(bad)) << bad;
    }
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 0}, {"0.9", "1.0", -1},
        {"2", "1.99.99", 1},    {"1.0.1", "1.0", 1},
    };
    // As text "1.2.10" would sort below "1.2.9", but as numbers 10 is above 9. In "1.2" against
    // "1.2.0" the missing part counts as zero, which makes them equal.
    for (const auto& c : cases) {
        // Both optionals are dereferenced unchecked, so every string added to the table must be
        // one that parses.
        const int order = PLUpdateProvider::compareVersions(*PLUpdateProvider::parseVersion(c.a),
                                                            *PLUpdateProvider::parseVersion(c.b));
        // Reduces the result to its sign, because only the sign matters: 7 gives 1 - 0 = 1, -3
        // gives 0 - 1 = -1 and 0 stays 0.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
}

TEST(PLUpdateProviderTest, OnlySecureFeedAddressesAreUsed) {
    // Plain http is accepted here only where the host is the machine itself, written as an IPv4
    // address, a name or a bracketed IPv6 address. The network tests below depend on this, since
    // their server is on loopback.
    for (const char* good : {"https://updates.example.com/feed.json", "http://127.0.0.1:8080/feed",
                             "http://localhost/feed", "http://[::1]:9/feed"}) {
        EXPECT_TRUE(PLUpdateProvider::isAcceptableFeedAddress(good)) << good;
    }
    // The last address starts like a loopback number but is a name under example.com, so comparing
    // only the beginning of the host would let it through. The ftp entry shows that a loopback
    // host does not excuse another scheme.
    for (const char* bad : {"http://updates.example.com/feed.json", "ftp://127.0.0.1/feed",
                            "file:///etc/passwd", "", "not a url", "http://127.0.0.2.example.com/feed"}) {
        EXPECT_FALSE(PLUpdateProvider::isAcceptableFeedAddress(bad)) << bad;
    }
    // The built-in address has to meet the same rule, or a check with untouched preferences could
    // only fail.
    EXPECT_TRUE(PLUpdateProvider::isAcceptableFeedAddress(PLUpdateProvider::kFeedAddressKey.defaultValue));
}

TEST(PLUpdateProviderTest, TheFeedTellsWhetherANewerVersionExists) {
    // The running version is read rather than written out, so the test keeps working after a
    // version bump. It only has to stay above 0.0.1 and below 999.0.
    const std::string current = provider().currentVersion();
    EXPECT_EQ(current, ZRApplicationSetup::shared().version());

    auto newer = provider().evaluateFeed(feed("999.0"));
    EXPECT_EQ(newer.outcome, Outcome::updateAvailable);
    EXPECT_EQ(newer.latestVersion, "999.0");
    EXPECT_EQ(newer.downloadAddress, "https://example.com/lumora/download");
    EXPECT_EQ(newer.releaseNotes, "Fixes.");
    // The text names both versions, the offered one and the running one.
    EXPECT_NE(newer.informativeText.find("999.0"), std::string::npos);
    EXPECT_NE(newer.informativeText.find(current), std::string::npos);

    // Equal and older both count as up to date, so a feed that lags behind never offers a
    // downgrade.
    EXPECT_EQ(provider().evaluateFeed(feed(current)).outcome, Outcome::upToDate);
    EXPECT_EQ(provider().evaluateFeed(feed("0.0.1")).outcome, Outcome::upToDate);

    // A download address that is not https is left out, the news is not.
    auto plain = provider().evaluateFeed(feed("999.0", "http://example.com/download"));
    EXPECT_EQ(plain.outcome, Outcome::updateAvailable);
    EXPECT_TRUE(plain.downloadAddress.empty());

    // The two adjacent literals at the end join into one body, a valid object followed by
    // "garbage". It must fail too, so the parser may not stop at the closing brace. A numeric
    // version fails because only a string is accepted.
    for (const char* body : {"", "not json", "[]", "{}", R"({"version": 3})", R"({"version": "three"})",
                             R"({"version": "1.2"})"
                             "garbage"}) {
        auto result = provider().evaluateFeed(body);
        EXPECT_EQ(result.outcome, Outcome::failed) << body;
        EXPECT_EQ(result.messageText, "Could not check for updates.");
        EXPECT_FALSE(result.informativeText.empty());
    }
}

// The feed's "minimumVersion": the oldest version that still works with the supported sites.
TEST(PLUpdateProviderTest, AMinimumVersionAboveTheRunningOneRequiresAnUpdate) {
    const std::string current = provider().currentVersion();
    // The minimum must be strictly above the running version to require an update, hence false for
    // "equal". A minimum that is no version, or not a string, is ignored without spoiling the rest
    // of the feed: the outcome stays updateAvailable.
    const struct {
        const char* name;
        std::string body;
        Outcome outcome;
        bool requiresUpdate;
    } cases[] = {
        {"above", R"({"version": "999.0", "minimumVersion": "998.1"})", Outcome::updateAvailable, true},
        {"with a v", R"({"version": "999.0", "minimumVersion": "v998"})", Outcome::updateAvailable, true},
        {"equal", R"({"version": "999.0", "minimumVersion": ")" + current + R"("})", Outcome::updateAvailable,
         false},
        {"below", R"({"version": "999.0", "minimumVersion": "0.0.1"})", Outcome::updateAvailable, false},
        {"absent", R"({"version": "999.0"})", Outcome::updateAvailable, false},
        {"up to date", R"({"version": ")" + current + R"(", "minimumVersion": "0.0.1"})", Outcome::upToDate,
         false},
        {"not a version", R"({"version": "999.0", "minimumVersion": "soon"})", Outcome::updateAvailable,
         false},
        {"not a string", R"({"version": "999.0", "minimumVersion": 998})", Outcome::updateAvailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = provider().evaluateFeed(c.body);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.requiresUpdate, c.requiresUpdate);
        // Checks both directions: the warning must be in the text when an update is required and
        // absent when it is not.
        EXPECT_EQ(result.informativeText.find("no longer works") != std::string::npos, c.requiresUpdate)
            << result.informativeText;
    }
}

TEST(PLUpdateProviderTest, TheAutomaticSettingsAreStored) {
    ZRPreferences::resetSharedForTesting();
    EXPECT_TRUE(provider().automaticallyChecksForUpdates());
    EXPECT_FALSE(provider().automaticallyDownloadsUpdates());
    provider().setAutomaticallyChecksForUpdates(false);
    provider().setAutomaticallyDownloadsUpdates(true);
    // A reset drops the preferences held in memory but not what was stored, so the values read
    // next must have come from storage.
    ZRPreferences::resetSharedForTesting();
    EXPECT_FALSE(provider().automaticallyChecksForUpdates());
    EXPECT_TRUE(provider().automaticallyDownloadsUpdates());
    ZRPreferences::resetSharedForTesting();
}

// Checks against a feed on the loopback server.
class PLUpdateProviderNet : public ::testing::Test {
protected:
    // The server is a member, so it is already constructed when its URL is asked for here.
    // GoogleTest builds a new fixture for each test, which also gives each one a fresh list of
    // requests.
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        pointAt(server.url("/feed.json"));
    }
    void TearDown() override {
        // The provider outlives the test, and while a check runs it refuses to start another. One
        // left running would make the next test's check fail to start.
        testkit::runMainLoopUntil([] { return !provider().isCurrentlyDownloadingOrInstallingUpdate(); });
        // This flag lives in a shared object as well, and the reminder test expects to find it
        // false at its start.
        ZRMessageCenter::shared().setRequiresUpdate(false);
        ZRPreferences::resetSharedForTesting();
    }
    static void pointAt(const std::string& address) {
        ZRPreferences::shared().set(PLUpdateProvider::kFeedAddressKey, address);
    }

    // Runs one whole check and hands back what the callback was told. The optional stays empty if
    // no answer came within 20 seconds, so callers assert on it before they dereference it.
    std::optional<PLUpdateProvider::CheckResult> check() {
        std::optional<PLUpdateProvider::CheckResult> result;
        EXPECT_TRUE(provider().checkForUpdatesInBackground([&](const auto& outcome) { result = outcome; }));
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return result.has_value(); }, 20s));
        return result;
    }

    testkit::TestServer server;
};

TEST_F(PLUpdateProviderNet, ANewerReleaseOnTheServerIsFound) {
    server.serve("/feed.json", feed("999.1.0"), "application/json");
    auto result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::updateAvailable);
    EXPECT_EQ(result->latestVersion, "999.1.0");
    const auto requests = server.requests("/feed.json");
    // Asserted rather than expected, because requests[0] is read next. It also shows that one
    // check makes exactly one request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "Lumora/" + provider().currentVersion() + " (Linux)");
}

TEST_F(PLUpdateProviderNet, TheSameReleaseMeansUpToDate) {
    server.serve("/feed.json", feed(provider().currentVersion()), "application/json");
    auto result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::upToDate);
    EXPECT_EQ(result->messageText, "You're up to date!");
}

TEST_F(PLUpdateProviderNet, AnswersThatAreNoFeedFailWithAClearMessage) {
    // Fields not named in a Response keep their defaults. The expected words separate the stages
    // of failure: a body that arrived but is unusable "cannot" be read, an HTTP error shows its
    // status, and a transfer cut after 5 bytes counts as a server that was not reached. "too
    // large" asks for one more than the allowed size.
    const struct {
        const char* name;
        testkit::TestServer::Response response;
        const char* says;
    } cases[] = {
        {"malformed", {.body = "{\"version\": \"1.", .contentType = "application/json"}, "cannot read"},
        {"missing", {.status = 404, .body = "Not Found"}, "404"},
        {"server error", {.status = 500}, "500"},
        {"too large", {.patternLength = PLUpdateProvider::kMaximumFeedSize + 1}, "cannot read"},
        {"cut", {.body = feed("999.0"), .cutAfter = 5}, "could not be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/feed.json", c.response);
        auto result = check();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->outcome, Outcome::failed);
        EXPECT_EQ(result->messageText, "Could not check for updates.");
        EXPECT_NE(result->informativeText.find(c.says), std::string::npos) << result->informativeText;
    }
}

// Every feed that was read tells the message center; a check that failed tells nothing.
TEST_F(PLUpdateProviderNet, EachReadFeedSetsOrLiftsTheUpdateReminder) {
    auto& center = ZRMessageCenter::shared();
    // The order of the steps matters, since the flag carries over from one to the next. Steps two
    // and three expect true only because step one set it and a failed check must leave it alone.
    // "too old again" raises it once more so that "no minimum" has something to lift.
    const struct {
        const char* name;
        testkit::TestServer::Response response;
        bool requiresUpdate;
    } steps[] = {
        {"too old",
         {.body = R"({"version": "999.0", "minimumVersion": "999.0"})", .contentType = "application/json"},
         true},
        {"server error", {.status = 500}, true},
        {"unreadable", {.body = "{", .contentType = "application/json"}, true},
        {"still works",
         {.body = R"({"version": "999.0", "minimumVersion": "0.1"})", .contentType = "application/json"},
         false},
        {"too old again",
         {.body = R"({"minimumVersion": "999", "version": "999"})", .contentType = "application/json"},
         true},
        {"no minimum", {.body = feed("999.0"), .contentType = "application/json"}, false},
    };
    EXPECT_FALSE(center.requiresUpdate());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        server.route("/feed.json", step.response);
        ASSERT_TRUE(check());
        EXPECT_EQ(center.requiresUpdate(), step.requiresUpdate);
    }
}

TEST_F(PLUpdateProviderNet, AServerThatIsDownFailsWithAClearMessage) {
    // The address is taken while the server still runs and used after it has stopped, so the check
    // goes to a port that was just closed.
    const std::string address = server.url("/feed.json");
    server.stop();
    pointAt(address);
    auto result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::failed);
    EXPECT_NE(result->informativeText.find("could not be reached"), std::string::npos);
}

TEST_F(PLUpdateProviderNet, AnInsecureFeedAddressIsNeverFetched) {
    pointAt("http://updates.example.com/feed.json");
    // Even for a refused address the call returns true and the failure comes through the callback,
    // so a caller has a single place to handle errors.
    auto result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, Outcome::failed);
    EXPECT_NE(result->informativeText.find("not valid or not secure"), std::string::npos);
    EXPECT_FALSE(provider().isCurrentlyDownloadingOrInstallingUpdate());
}

TEST_F(PLUpdateProviderNet, ACheckIsInProgressOnlyWhileItRuns) {
    // The 400 ms delay holds the answer back long enough to look at the provider while its check
    // is under way.
    server.route("/feed.json", {.body = feed("999.0"), .contentType = "application/json", .delay = 400ms});
    EXPECT_FALSE(provider().isCurrentlyDownloadingOrInstallingUpdate());
    std::optional<PLUpdateProvider::CheckResult> result;
    ASSERT_TRUE(provider().checkForUpdatesInBackground([&](const auto& outcome) {
        // Over by the time the answer is told.
        EXPECT_FALSE(provider().isCurrentlyDownloadingOrInstallingUpdate());
        result = outcome;
    }));
    // The loop has not been turned since the call, so the in-progress state must be set before
    // checkForUpdatesInBackground returns.
    EXPECT_TRUE(provider().isCurrentlyDownloadingOrInstallingUpdate());
    // A second check meanwhile is not started.
    EXPECT_FALSE(provider().checkForUpdatesInBackground([](const auto&) { ADD_FAILURE(); }));
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return result.has_value(); }, 20s));
    EXPECT_FALSE(provider().isCurrentlyDownloadingOrInstallingUpdate());
    // The refused call must not have reached the server either.
    EXPECT_EQ(server.requests("/feed.json").size(), 1u);
}

// The check the user asks for tells its answer in an alert.
class PLUpdateProviderUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ZRPreferences::resetSharedForTesting();
        ZRPreferences::shared().set(PLUpdateProvider::kFeedAddressKey, server.url("/feed.json"));
        // Records the address and reports success in place of opening a browser, so the tests can
        // see what would have been opened.
        provider().setURLOpener([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
    }
    void TearDown() override {
        // The opener captures this fixture, while the provider lives on. It must be taken out
        // before the fixture is destroyed, or a later call would use a dangling pointer.
        provider().setURLOpener({});
        ZRPreferences::resetSharedForTesting();
        UITestBase::TearDown();
    }

    // The alert once it shows.
    Gtk::MessageDialog* checkAndFindAlert() {
        // The alert is not handed out by the provider, so it is looked for among the application's
        // toplevel windows. The loop is run until idle after the callback to give the dialog time
        // to appear. Returns null if no message dialog is visible.
        bool told = false;
        provider().checkForUpdates(nullptr, [&](const auto&) { told = true; });
        EXPECT_TRUE(testkit::runMainLoopUntil([&] { return told; }, 20s));
        testkit::runMainLoopUntilIdle();
        for (auto* window : Gtk::Window::list_toplevels()) {
            if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window); dialog && dialog->get_visible()) {
                return dialog;
            }
        }
        return nullptr;
    }
    // Walks the widget tree depth first, because a dialog's buttons sit several containers below
    // it and get_first_child only reaches direct children.
    static std::vector<Gtk::Button*> buttonsOf(Gtk::Widget& widget) {
        std::vector<Gtk::Button*> found;
        for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
            if (auto* button = dynamic_cast<Gtk::Button*>(child)) {
                found.push_back(button);
            }
            auto inner = buttonsOf(*child);
            found.insert(found.end(), inner.begin(), inner.end());
        }
        return found;
    }

    testkit::TestServer server;
    std::vector<std::string> opened;
};

TEST_F(PLUpdateProviderUI, ANewerReleaseOffersItsDownloadPageAndInstallsNothing) {
    server.serve("/feed.json", feed("999.0"), "application/json");
    Gtk::MessageDialog* alert = checkAndFindAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->property_text().get_value(), "A new version of Lumora is available!");
    Gtk::Button* download = nullptr;
    for (auto* button : buttonsOf(*alert)) {
        if (button->get_label() == "Open Download Page") {
            download = button;
        }
    }
    ASSERT_NE(download, nullptr);
    // Emits the signal on the underlying GObject, which runs the button's handlers without any
    // pointer input.
    g_signal_emit_by_name(download->gobj(), "clicked");
    testkit::runMainLoopUntil([&] { return !opened.empty(); }, 2s);
    // Comparing the whole list also proves that the page was opened just once.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/lumora/download"});
    EXPECT_FALSE(provider().isCurrentlyDownloadingOrInstallingUpdate());
}

TEST_F(PLUpdateProviderUI, AFailedCheckIsToldInAnAlert) {
    server.respond("/feed.json", 503);
    Gtk::MessageDialog* alert = checkAndFindAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->property_text().get_value(), "Could not check for updates.");
    EXPECT_NE(std::string(alert->property_secondary_text().get_value()).find("503"), std::string::npos);
    // Answers the alert as its OK button would, and then checks that dismissing a failure opens no
    // page.
    alert->response(Gtk::ResponseType::OK);
    testkit::runMainLoopUntilIdle();
    EXPECT_TRUE(opened.empty());
}

}  // namespace
