/*
 * Puts two engine definitions in the user's folder and checks that the pane lists them after the
 * shipped ones and that its buttons switch the engine objects themselves. The engine list is
 * shared state, so the fixture reloads it before the pane is set up and again once the definitions
 * are gone. The test follows one switch from the button to the engine, into the stored
 * identifiers, through a reload and a relaunch, and back to off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LumoraCore/ZRSearchEngine.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "src/ui/preferences/PaneTestSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ZRPreferencePanes.h"
#include "ui/preferences/ZRSearchEnginesViewController.h"

namespace {

using Pane = ZRSearchEnginesViewController;

// The identifier also becomes the path of the query URL, so "first" asks /first. Both arguments
// are pasted into the JSON unescaped and must not contain quotes or backslashes.
std::string definition(const std::string& identifier, const std::string& name) {
    return R"({"identifier": ")" + identifier + R"(", "name": ")" + name +
           R"(", "queryURL": "http://127.0.0.1:9/)" + identifier +
           R"(?q={query}", "results": "/items", "fields": {"url": "{/link}", "title": "{/name}"}})";
}

class SearchEnginesPaneUI : public panetest::PaneUITest<Pane> {
protected:
    SearchEnginesPaneUI() : PaneUITest("ZRSearchEnginesViewController") {}

    void SetUp() override {
        // Two of the user's own after the shipped ones, ordered by file name.
        testkit::writeFile(ZRSearchEngine::userDefinitionsFolder() / "a-first.json",
                           definition("first", "First"));
        testkit::writeFile(ZRSearchEngine::userDefinitionsFolder() / "b-second.json",
                           definition("second", "Second"));
        // Has to come after both files are written and before the base sets up, so that the pane
        // finds the two engines in the list.
        ZRSearchEngine::reloadAvailableSearchEngines();
        PaneUITest::SetUp();
    }
    void TearDown() override {
        PaneUITest::TearDown();
        // The folder goes before the reload; otherwise "first" and "second" would stay in the list
        // for later tests.
        std::filesystem::remove_all(ZRSearchEngine::userDefinitionsFolder());
        ZRSearchEngine::reloadAvailableSearchEngines();
    }
};

std::vector<std::string> identifiers(const std::vector<std::shared_ptr<ZRSearchEngine>>& engines) {
    std::vector<std::string> list;
    for (const auto& engine : engines) {
        list.push_back(engine->identifier());
    }
    return list;
}

}  // namespace

TEST_F(SearchEnginesPaneUI, ListsEveryEngineInTheEnginesOrderAndSwitchesTheEngineItself) {
    const auto available = ZRSearchEngine::availableSearchEngines();
    // The fixture's two plus at least one shipped engine. The index arithmetic below relies on it.
    ASSERT_GE(available.size(), 3u);
    EXPECT_EQ(identifiers(pane->arrangedObjects()), identifiers(available));
    // The very objects the search asks.
    for (std::size_t row = 0; row < available.size(); ++row) {
        EXPECT_EQ(pane->arrangedObjects()[row], available[row]);
        ASSERT_NE(pane->enabledButton(row), nullptr);
        EXPECT_FALSE(pane->enabledButton(row)->get_active()) << available[row]->identifier();
    }
    EXPECT_EQ(pane->enabledButton(available.size()), nullptr);

    // b-second.json sorts last, so "second" has the last row and "first" the one before it.
    const std::size_t second = available.size() - 1;
    ASSERT_EQ(available[second]->identifier(), "second");
    pane->enabledButton(second)->set_active(true);
    EXPECT_TRUE(available[second]->isEnabled());
    EXPECT_FALSE(available[second - 1]->isEnabled());
    EXPECT_EQ(ZRPreferences::shared().get(ZRSearchEngine::kEnabledSearchEnginesKey),
              std::vector<std::string>{"second"});

    // The next launch reads it back, and the pane shows it on.
    ZRSearchEngine::reloadAvailableSearchEngines();
    relaunch();
    // The reload is followed by a fresh fetch, because `available` still holds the engines from
    // before it. The row index stays valid as the files have not changed.
    const auto reloaded = ZRSearchEngine::availableSearchEngines();
    EXPECT_TRUE(reloaded[second]->isEnabled());
    EXPECT_TRUE(pane->enabledButton(second)->get_active());

    pane->enabledButton(second)->set_active(false);
    EXPECT_FALSE(reloaded[second]->isEnabled());
    EXPECT_TRUE(ZRPreferences::shared().get(ZRSearchEngine::kEnabledSearchEnginesKey).empty());
}
