/*
 * These tests compute cell sizes without any window: a width and a number of items go in, and a
 * cell width, a height and a column count come out. They cover the grid layout and the simpler
 * flow layout, which uses other margins. The grid also reads the shared preferences, so the
 * fixture resets them around each test. Its invalidation callback is counted to show when the
 * cells would be sized again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRCore/ZRPreferences.h"
#include "ZRPreferences+UI.h"
#include "ui/main_window/ZRQueueManagerBase.h"

namespace {

using ItemSize = ZRQueueManagerBase::ItemSize;

class QueueLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { ZRPreferences::resetSharedForTesting(); }
    void TearDown() override { ZRPreferences::resetSharedForTesting(); }
};

// The grid takes 20 off the width for margins and 5 for each gap: 1000 leaves 980, and floor((980
// - 5) / 2) = 487. Exactly two items in a wider grid follow another rule, w / 2 - 5, so 1400 gives
// 685 and not 687.
TEST_F(QueueLayoutTest, TheGridSizesItsCellsFromTheFullWidth) {
    struct Case {
        const char* name;
        double width;
        std::size_t items;
        ItemSize expected;
    };
    const std::vector<Case> cases = {
        {"narrow: one column of the width less the margins", 600, 3, {580, 96, 1}},
        {"900 wide leaves 880, below the maximum column width", 900, 3, {880, 96, 1}},
        {"1000 wide: two columns for three items", 1000, 3, {487, 96, 2}},
        {"one item in two possible columns spans the row", 1000, 1, {980, 96, 1}},
        {"an empty queue sizes as one item", 1000, 0, {980, 96, 1}},
        {"two items in a three-column width: w / 2 - 5", 1400, 2, {1380.0 / 2 - 5, 96, 2}},
        {"many items: floor((w - 2 * 5) / 3)", 1400, 7, {456, 96, 3}},
        // The margins would leave 1330 for three columns of 450; the count comes from the full 1350.
        {"the column count ignores the margins", 1350, 9, {std::floor((1330.0 - 10) / 3), 96, 3}},
    };
    ZRQueueManagerBase::Layout layout;
    for (const auto& c : cases) {
        EXPECT_EQ(layout.itemSize(c.width, c.items), c.expected) << c.name;
    }
}

TEST_F(QueueLayoutTest, SettingsAndLimitsNarrowTheGrid) {
    ZRQueueManagerBase::Layout layout;
    int invalidations = 0;
    layout.onInvalidate = [&] { ++invalidations; };

    // The history's widths give three columns where the queue has two.
    layout.setPreferredColumnWidth(300);
    layout.setMaximumColumnWidth(600);
    // 1000 / 300 rounds down to three columns, and five items are enough to fill them.
    EXPECT_EQ(layout.itemSize(1000, 5).columns, 3);
    EXPECT_EQ(invalidations, 2) << "setting either width sizes the cells again";

    layout.setMaximumNumberOfColumns(1);  // the popover's single column
    EXPECT_EQ(layout.itemSize(1000, 5), (ItemSize{980, 96, 1}));
    layout.setMaximumNumberOfColumns(2);
    EXPECT_EQ(layout.itemSize(1000, 5), (ItemSize{std::floor((980.0 - 5) / 2), 96, 2}));
    layout.setMaximumNumberOfColumns(0);

    ZRPreferences::shared().set(ZRPreferencesUI::disableGridKey, true);
    // Even at this width a disabled grid gives one column, 3000 - 20 wide.
    EXPECT_EQ(layout.itemSize(3000, 5), (ItemSize{2980, 96, 1}));
    ZRPreferences::shared().set(ZRPreferencesUI::disableGridKey, false);
    ZRPreferences::shared().set(ZRPreferencesUI::disableThumbnailsKey, true);
    // Without thumbnails the rows shrink from 96 to 68.
    EXPECT_EQ(layout.itemSize(600, 1).height, 68);
    EXPECT_EQ(ZRQueueManagerBase::_Layout().itemSize(600, 1).height, 96) << "the flow layout keeps 96";
}

TEST_F(QueueLayoutTest, TheAppearancePaneSizesTheGridAgain) {
    ZRQueueManagerBase::Layout layout;
    int invalidations = 0;
    layout.onInvalidate = [&] { ++invalidations; };
    layout.awakeFromNib();
    // Waking may invalidate by itself, so only what follows is counted.
    const int atWake = invalidations;
    NotificationCenter::defaultCenter().post(std::string(thumbnailsDisabledDidChange));
    NotificationCenter::defaultCenter().post(std::string(gridDisabledDidChange));
    EXPECT_EQ(invalidations, atWake + 2);
}

// The flow layout takes off 10, not 20. 910 leaves exactly 900, which is still one column; 1000
// leaves 990 and gives two columns of 492.
TEST_F(QueueLayoutTest, TheFlowLayoutSplitsOnlyPast900Points) {
    const ZRQueueManagerBase::_Layout flow;
    EXPECT_EQ(flow.itemSize(910, 4), (ItemSize{900, 96, 1}));
    EXPECT_EQ(flow.itemSize(1000, 4), (ItemSize{std::floor((990.0 - 5) / 2), 96, 2}));
    EXPECT_EQ(flow.itemSize(1400, 2), (ItemSize{1390.0 / 2 - 5, 96, 2}));
}

TEST_F(QueueLayoutTest, TheAccessibleValueCountsTheDownloads) {
    using Layout = ZRQueueManagerBase::Layout;
    // No value stays no value; it is not turned into "0 Downloads".
    EXPECT_EQ(Layout::accessibilityValueDescription(std::nullopt), std::nullopt);
    EXPECT_EQ(Layout::accessibilityValueDescription(1), "1 Download");
    EXPECT_EQ(Layout::accessibilityValueDescription(0), "0 Downloads");
    EXPECT_EQ(Layout::accessibilityValueDescription(12), "12 Downloads");
}

}  // namespace
