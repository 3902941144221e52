/*
 * Exercises the rows of an options pane: check box, number field, drop-down, label and spacing.
 * Each value row reads and writes through a binding and tells an observer about changes, and the
 * Stored helper stands at the other end of both to count the calls. A user's change should produce
 * one write and one notification, while a reload only refreshes what is shown. The last test
 * follows the rows' widgets as they are placed in a container, moved to another stack and finally
 * destroyed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "VarquineUI/VQBooleanOptionViewController.h"
#include "VarquineUI/VQInformationLabelOptionViewController.h"
#include "VarquineUI/VQIntegerOptionViewController.h"
#include "VarquineUI/VQMultipleValueOptionViewController.h"
#include "VarquineUI/VQOptionsBaseViewController.h"
#include "VarquineUI/VQSpacingOptionViewController.h"
#include "testkit/TestEnvironment.h"

namespace {

// A stored value and how often the rows wrote it and told their observer.
template <class T>
struct Stored {
    T value{};
    int writes = 0;
    int observed = 0;
    // Both functions capture this, so the Stored object must stay where it is and outlive the row
    // that uses its binding.
    VQValueBinding<T> binding() {
        return {[this] { return value; },
                [this](T written) {
                    value = written;
                    ++writes;
                }};
    }
    std::function<void()> observer() {
        return [this] { ++observed; };
    }
};

TEST(IntegerOptionText, TextsReadAsTheNumberTheyStateClampedToTheRange) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Surrounding white space, a sign and leading zeros are accepted, and the whole remaining text
    // has to be decimal ASCII digits. A number outside the range is clamped rather than refused:
    // 9223372036854775808 is one more than the maximum and reads as the maximum. An empty value
    // means the text states no number, which differs from reading as 0.
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"42", 42},
        {"  7\n", 7},
        {"+5", 5},
        {"-12", -12},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", max},
        {"9223372036854775808", max},
        {"99999999999999999999999999", max},
        {"-9223372036854775808", min},
        {"-9223372036854775809", min},
        {"-99999999999999999999999999", min},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
        {"١٢", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VQIntegerOptionViewController::parse(c.text), c.value) << '"' << c.text << '"';
    }
}

class OptionRowsUI : public UITestBase {};

TEST_F(OptionRowsUI, ABooleanRowShowsAndWritesItsValueEitherWayRound) {
    // A reversed row shows the opposite of what is stored: with false stored its box is ticked,
    // and unticking it stores true. Both directions have to turn the value round, or a reload
    // would flip the box.
    for (const bool reversed : {false, true}) {
        Stored<bool> stored;
        VQBooleanOptionViewController row("Enabled", stored.binding(), reversed);
        row.valueChangeObservation = stored.observer();
        EXPECT_EQ(row.control().get_active(), reversed) << "the stored false, shown " << reversed;
        // The argument is the state of the box, not the stored value. In both passes it is the
        // opposite of what is shown now, so true gets stored.
        row.setShownValue(!reversed);
        EXPECT_TRUE(stored.value) << reversed;
        EXPECT_EQ(stored.writes, 1);
        EXPECT_EQ(stored.observed, 1);

        stored.value = false;  // changed elsewhere
        // Setting the box from code can raise the same signal as a click, so the reload must keep
        // that from coming back as a write.
        row.reloadValue();
        EXPECT_EQ(row.control().get_active(), reversed);
        EXPECT_EQ(stored.writes, 1) << "a reload writes nothing back";
        EXPECT_EQ(stored.observed, 1);
    }
}

TEST_F(OptionRowsUI, AnIntegerRowWritesNumbersAndShowsTheStoredValueAgainForTheRest) {
    Stored<std::int64_t> stored{300};
    VQIntegerOptionViewController row("Rate", stored.binding());
    row.valueChangeObservation = stored.observer();
    EXPECT_EQ(row.control().get_text(), "300");

    row.enterText(" 450 ");
    EXPECT_EQ(stored.value, 450);
    // The field shows the number that was read, without the spaces typed around it.
    EXPECT_EQ(row.control().get_text(), "450");
    EXPECT_EQ(stored.observed, 1);

    // Text that states no number puts the stored 450 back in the field, so the user does not keep
    // looking at a value that was never taken.
    for (const char* rejected : {"fast", "", "4 5"}) {
        row.enterText(rejected);
        EXPECT_EQ(stored.value, 450) << rejected;
        EXPECT_EQ(row.control().get_text(), "450") << rejected;
    }
    // "0450" reads as 450, which is already stored. The count of 1 also shows that none of the
    // rejected texts above was written.
    row.enterText("0450");
    EXPECT_EQ(stored.writes, 1) << "the same number again is no change";
    EXPECT_EQ(stored.observed, 1);

    row.enterText("99999999999999999999");
    EXPECT_EQ(stored.value, std::numeric_limits<std::int64_t>::max());
}

struct Speed {
    std::string name;
    // The row takes its titles from this method, so the name alone never appears in the list.
    std::string humanReadableDescription() const { return "Speed " + name; }
    friend bool operator==(const Speed&, const Speed&) = default;
};

TEST_F(OptionRowsUI, AMultipleValueRowOffersTheAllowedValuesByTheirDescriptions) {
    Stored<Speed> stored{Speed{"medium"}};
    VQMultipleValueOptionViewController<Speed> row("Speed", stored.binding(),
                                                   {Speed{"slow"}, Speed{"medium"}, Speed{"fast"}});
    row.valueChangeObservation = stored.observer();
    auto& dropDown = row.control();
    // The cast gives access to the titles as strings; it yields null if the drop-down's model is
    // of another kind.
    auto titles = std::dynamic_pointer_cast<Gtk::StringList>(dropDown.get_model());
    ASSERT_TRUE(titles);
    ASSERT_EQ(titles->get_n_items(), 3u);
    EXPECT_EQ(titles->get_string(2), "Speed fast");
    EXPECT_EQ(dropDown.get_selected(), 1u);

    // Selecting by position has to lead back to the value at that position: 2 is the third allowed
    // value, "fast".
    dropDown.set_selected(2);
    EXPECT_EQ(stored.value, Speed{"fast"});
    EXPECT_EQ(stored.observed, 1);

    stored.value = Speed{"warp"};  // not among the allowed values
    row.reloadValue();
    // A stored value outside the list leaves nothing selected. Falling back to some entry would
    // show a value that is not stored, and the unchanged write count shows that the unknown value
    // is not overwritten either.
    EXPECT_EQ(dropDown.get_selected(), GTK_INVALID_LIST_POSITION);
    EXPECT_EQ(stored.writes, 1);
}

TEST_F(OptionRowsUI, TheContainerShowsItsRowsInOrderAndAStackCanBeFilledAgain) {
    Stored<bool> flag;
    std::vector<std::unique_ptr<VQOptionBaseViewController>> rows;
    rows.push_back(std::make_unique<VQBooleanOptionViewController>("First", flag.binding()));
    rows.push_back(std::make_unique<VQInformationLabelOptionViewController>("Some words."));
    rows.push_back(std::make_unique<VQSpacingOptionViewController>(20));
    // The container takes over the rows below, so plain pointers are kept to reach them after the
    // move. They are valid only as long as the container lives.
    std::vector<VQOptionBaseViewController*> order;
    for (const auto& row : rows) {
        order.push_back(row.get());
    }
    auto container = std::make_unique<VQOptionsBaseViewController>(std::move(rows));
    // GTK 4 containers hand out no list of children, so this walks the siblings from the first
    // child on and returns them in display order.
    auto children = [](Gtk::Box& box) {
        std::vector<Gtk::Widget*> list;
        for (auto* child = box.get_first_child(); child; child = child->get_next_sibling()) {
            list.push_back(child);
        }
        return list;
    };
    std::vector<Gtk::Widget*> views;
    for (auto* row : order) {
        views.push_back(&row->view());
    }
    EXPECT_EQ(children(container->view()), views);
    int width = 0;
    int height = 0;
    // The spacing row is the third one, and the 20 it was made with is found as the requested
    // height of its widget.
    views[2]->get_size_request(width, height);
    EXPECT_EQ(height, 20);

    // Another stack takes the same rows; filling it twice does not repeat them.
    Gtk::Box stack(Gtk::Orientation::VERTICAL);
    // A GTK widget has one parent at a time, so placing the rows here has to take them out of the
    // container's own box first, which is why that box ends up empty.
    VQOptionsBaseViewController::populateStackView(stack, order);
    VQOptionsBaseViewController::populateStackView(stack, order);
    EXPECT_EQ(children(stack), views);
    EXPECT_TRUE(children(container->view()).empty());

    // Rows that go leave no child behind in the stack.
    container.reset();
    // The rows die with the container while their widgets are still in this other stack. Each one
    // has to leave its current parent, not the one it started in. From here on the pointers in
    // order and views must not be used.
    EXPECT_TRUE(children(stack).empty());
}

}  // namespace
