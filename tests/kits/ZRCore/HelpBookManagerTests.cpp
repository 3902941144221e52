#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ZRCore/HelpBookManager.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "testkit/TestEnvironment.h"

namespace {

// A help book in the test's home, with the pages the application opens by name.
class HelpBookManagerTest : public ::testing::Test {
protected:
    // The preferences are reset before the base address is stored, since a later reset would drop
    // it. The pages must really exist, because a book on disk falls back to its index when a page
    // is missing.
    void SetUp() override {
        ZRPreferences::resetSharedForTesting();
        folder = testkit::TemporaryHome::root() / "help";
        for (const char* page : {"index.html", "login.html", "uge.html"}) {
            testkit::writeFile(folder / page, "<html></html>");
        }
        // Expected addresses are formed as base + "login.html", so base has to end in a slash.
        base = URL::fileURL(folder, true).absoluteString();
        ZRPreferences::shared().set(HelpBookManager::kBaseAddressKey, base);
        manager().setURLOpener([this](const std::string& address) {
            opened.push_back(address);
            return true;
        });
    }
    // The manager is shared and outlives the fixture, while the opener captures this. Replacing it
    // here keeps a later call from reaching a destroyed object.
    void TearDown() override {
        manager().setURLOpener({});
        ZRPreferences::resetSharedForTesting();
    }
    static HelpBookManager& manager() { return HelpBookManager::shared(); }

    std::filesystem::path folder;
    std::string base;
    std::vector<std::string> opened;
};

TEST_F(HelpBookManagerTest, PagesOpenByNameFromTheBaseAddress) {
    EXPECT_EQ(manager().baseAddress(), base);
    EXPECT_TRUE(manager().openPage("login", "html"));
    EXPECT_TRUE(manager().openPage("index", "html", std::string_view("lumora")));
    // A page the book lacks leads to its index; another book has nothing.
    EXPECT_TRUE(manager().openPage("import", "html"));
    EXPECT_FALSE(manager().openPage("index", "html", std::string_view("otherbook")));
    EXPECT_EQ(opened,
              (std::vector<std::string>{base + "login.html", base + "index.html", base + "index.html"}));
}

TEST_F(HelpBookManagerTest, HelpAddressesAreRecognisedAndOpened) {
    // handled and opens are separate because a link can belong to the help book and still be
    // refused. For base + "../secret.html", canHandleURL gives true, yet handleURL gives false and
    // nothing opens.
    struct Case {
        std::string url;
        bool handled;
        std::string opens;  // empty: nothing opens
    };
    const std::vector<Case> cases = {
        {"help:lumora", true, base + "index.html"},
        {"help:lumora/uge", true, base + "uge.html"},
        {"help:lumora/login.html#cookies", true, base + "login.html#cookies"},
        {"HELP:lumora/login", true, base + "login.html"},
        {"help:lumora/../../etc/passwd", true, ""},
        {"help:lumora/a/b", true, ""},
        {"help:lumoraother", false, ""},
        {"help:gnome-help", false, ""},
        {base + "uge.html", true, base + "uge.html"},
        {base + "../secret.html", true, ""},
        {base + "%2e%2e/secret.html", true, ""},
        {"https://example.com/help/index.html", false, ""},
        {"lumora://help/index", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The opener only appends, so without this clear an address from an earlier case would
        // fail the comparison.
        opened.clear();
        EXPECT_EQ(manager().canHandleURL(c.url), c.handled);
        if (c.handled) {
            EXPECT_EQ(manager().handleURL(c.url), !c.opens.empty());
            EXPECT_EQ(opened,
                      c.opens.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opens});
        }
    }
}

TEST_F(HelpBookManagerTest, OnlyPlainPageNamesAreAccepted) {
    for (const char* name : {"index", "custom_integrations", "quick-start", "Page2"}) {
        EXPECT_TRUE(HelpBookManager::isPlainPageName(name)) << name;
    }
    for (const char* name : {"", "../index", "a/b", "a.b", "index\n", "~root", "page name"}) {
        EXPECT_FALSE(HelpBookManager::isPlainPageName(name)) << name;
        EXPECT_FALSE(manager().addressOfPage(name, "html")) << name;
    }
    // The extension is checked as well as the name: "index" is acceptable, but "../html" leaves no
    // address.
    EXPECT_FALSE(manager().addressOfPage("index", "../html"));
}

TEST_F(HelpBookManagerTest, AWebAddressServesAsTheBookWithoutLookingForFiles) {
    ZRPreferences::shared().set(HelpBookManager::kBaseAddressKey,
                                std::string("https://help.example.com/lumora"));
    // The setting has no final slash and the manager adds one, so joining "anything.html" gives a
    // page below lumora/ rather than beside it.
    EXPECT_EQ(manager().baseAddress(), "https://help.example.com/lumora/");
    EXPECT_TRUE(manager().openPage("anything", "html"));
    EXPECT_TRUE(manager().canHandleURL("https://help.example.com/lumora/uge.html"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://help.example.com/lumora/anything.html"});
}

TEST_F(HelpBookManagerTest, AnUnusableSettingFallsBackToTheInstalledHelp) {
    ZRPreferences::shared().set(HelpBookManager::kBaseAddressKey, std::string("javascript:alert(1)"));
    const std::string installed = manager().baseAddress();
    EXPECT_EQ(installed.find("javascript"), std::string::npos);
    // Whether help is installed depends on the machine running the test, so either result is
    // accepted, each with its own checks.
    if (installed.empty()) {
        // No help installed on this machine: opening says so and opens nothing.
        EXPECT_FALSE(manager().openPage("index", "html"));
        EXPECT_TRUE(opened.empty());
    } else {
        EXPECT_TRUE(installed.starts_with("file:///"));
    }
}

TEST_F(HelpBookManagerTest, InstalledHelpIsLookedForBesideTheProgramAndInTheDataFolders) {
    g_setenv("XDG_DATA_DIRS", "/opt/a/share:relative/share:/opt/b/share", TRUE);
    const auto candidates = manager().installedFolderCandidates();
    g_unsetenv("XDG_DATA_DIRS");
    // A fatal assertion, because the indexing below would read past the end of a shorter list. The
    // program's own folder comes first, then the data folders in their listed order; skipping the
    // relative entry puts /opt/b at index 2.
    ASSERT_GE(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].filename(), "help");
    EXPECT_EQ(candidates[1], "/opt/a/share/lumora/help");
    // Relative entries are no folders of the system.
    EXPECT_EQ(candidates[2], "/opt/b/share/lumora/help");
}

}  // namespace
