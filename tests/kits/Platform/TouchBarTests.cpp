/*
 * Checks how a touch bar gets its items from a delegate, keeps them and passes touches on to their
 * actions. Maker is that delegate: it notes each request, and the items it builds write their
 * touches back into it, so the tests compare its lists and counter.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/TouchBar.h"

namespace {

// Makes a button for "B" and a segmented control for "S", counting what it makes.
class Maker : public TouchBarDelegate {
public:
    // Notes the identifier before deciding, so requests it answers with null are counted too. The
    // actions capture this Maker, so items must not be touched after it is destroyed.
    std::unique_ptr<TouchBarItem> makeItemForIdentifier(TouchBar&, const std::string& identifier) override {
        made.push_back(identifier);
        if (identifier == "B") {
            return std::make_unique<TouchBarButtonItem>(identifier, "Image",
                                                        [this](TouchBarButtonItem&) { ++presses; });
        }
        if (identifier == "S" || identifier == "M") {
            // The action reads the selection while it runs, which is the one moment a momentary
            // control has one.
            return std::make_unique<TouchBarSegmentedItem>(
                identifier, TouchBarSegmentedItem::segmentsWithLabels({"a", "b", "c"}),
                identifier == "S" ? TouchBarSegmentedItem::TrackingMode::selectOne
                                  : TouchBarSegmentedItem::TrackingMode::momentary,
                [this](TouchBarSegmentedItem& sender) { touched.push_back(sender.selectedSegment()); });
        }
        return nullptr;
    }

    std::vector<std::string> made;
    std::vector<int> touched;
    int presses = 0;
};

TEST(TouchBarTest, ItemsAreMadeOnceOnTheirFirstLookupAndOnlyForTheBarsIdentifiers) {
    Maker maker;
    TouchBar bar;
    bar.setDelegate(&maker);
    bar.setDefaultItemIdentifiers({"B", std::string(TouchBar::kFlexibleSpace), "S", "Unknown"});

    auto* button = bar.item<TouchBarButtonItem>("B");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(bar.item("B"), button) << "kept, not made again";
    // Asking for the wrong kind gives null, not a wrongly cast item.
    EXPECT_EQ(bar.item<TouchBarSegmentedItem>("B"), nullptr) << "looked up by kind too";
    EXPECT_EQ(bar.item(std::string(TouchBar::kFlexibleSpace)), nullptr);
    EXPECT_EQ(bar.item("NotOnTheBar"), nullptr);
    EXPECT_EQ(bar.item("Unknown"), nullptr) << "the delegate makes nothing for it";
    // Listing makes what is still missing, here "S", which is why it comes last in made. "Unknown"
    // is not asked for again although it gave nothing.
    EXPECT_EQ(bar.items().size(), 2u);
    EXPECT_EQ(maker.made, (std::vector<std::string>{"B", "Unknown", "S"}))
        << "each identifier asked once, spaces never";
}

TEST(TouchBarTest, ADelegateThatIsGoneMakesNothingAndIsNotReached) {
    TouchBar bar;
    bar.setDefaultItemIdentifiers({"B", "S"});
    {
        // The inner scope destroys the delegate while the bar lives on with the one button already
        // made.
        Maker maker;
        bar.setDelegate(&maker);
        ASSERT_NE(bar.item("B"), nullptr);
    }
    EXPECT_EQ(bar.delegate(), nullptr) << "held weakly";
    EXPECT_EQ(bar.item("S"), nullptr) << "no delegate left to make it";
    EXPECT_NE(bar.item("B"), nullptr) << "what was made stays";
}

TEST(TouchBarTest, ADisabledButtonIgnoresTouches) {
    Maker maker;
    TouchBar bar;
    bar.setDelegate(&maker);
    bar.setDefaultItemIdentifiers({"B"});
    auto* button = bar.item<TouchBarButtonItem>("B");
    button->press();
    button->setEnabled(false);
    button->press();
    // Only the press before disabling counts.
    EXPECT_EQ(maker.presses, 1);
}

TEST(TouchBarTest, SegmentsSelectByTrackingModeAndDisabledOnesIgnoreTouches) {
    Maker maker;
    TouchBar bar;
    bar.setDelegate(&maker);
    bar.setDefaultItemIdentifiers({"S", "M"});
    auto* selectOne = bar.item<TouchBarSegmentedItem>("S");
    auto* momentary = bar.item<TouchBarSegmentedItem>("M");

    selectOne->touch(2);
    EXPECT_EQ(selectOne->selectedSegment(), 2) << "stays selected";
    momentary->touch(1);
    EXPECT_EQ(momentary->selectedSegment(), -1) << "selected only while the action ran";
    // Disables segment 0 alone, so its touch adds nothing and touched stays {2, 1}.
    momentary->setEnabled(false, 0);
    momentary->touch(0);
    EXPECT_EQ(maker.touched, (std::vector<int>{2, 1}));

    // The control has segments 0 to 2, so 7 clears the selection made above.
    selectOne->setSelectedSegment(7);
    EXPECT_EQ(selectOne->selectedSegment(), -1) << "an index outside the control selects none";
    momentary->setImage("PauseTouchBar", 0);
    // Index 9 does not exist: setting is ignored, reading gives null, and it counts as disabled.
    momentary->setImage("Ignored", 9);
    EXPECT_EQ(momentary->segment(0)->image, "PauseTouchBar");
    EXPECT_EQ(momentary->segment(9), nullptr);
    EXPECT_FALSE(momentary->isEnabled(0));
    EXPECT_FALSE(momentary->isEnabled(9));
}

}  // namespace
