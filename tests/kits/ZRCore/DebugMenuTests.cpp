/*
 * Checks that the debug menu's one item, its stateful action and the global debug logging flag
 * stay in step, whether the switch comes from the action, from ZRDebugMenu or from installing the
 * menu again.
 */
#include <gtest/gtest.h>

#include <giomm/init.h>
#include <giomm/simpleactiongroup.h>

#include "ZRCore/ZRDebugMenu.h"
#include "ZRCore/ZRLog.h"

namespace {

bool actionState(Gio::ActionGroup& group) {
    // GIO returns null when the action is missing or has no state. Otherwise the caller owns a
    // reference, released below.
    GVariant* state = g_action_group_get_action_state(group.gobj(), ZRDebugMenu::kLoggingActionName);
    if (!state) {
        ADD_FAILURE() << "the group has no stateful debug-logging action";
        return false;
    }
    const bool value = g_variant_get_boolean(state);
    g_variant_unref(state);
    return value;
}

}  // namespace

TEST(ZRDebugMenuTest, TheMenuSwitchesDebugLoggingThroughItsStatefulAction) {
    Gio::init();
    // The flag is global, so it is set to a known value first and switched off again at the end.
    ZRDebugLogging::enabled = false;
    auto group = Gio::SimpleActionGroup::create();
    auto menu = ZRDebugMenu::installDebugMenu(*group);

    ASSERT_EQ(menu->get_n_items(), 1);
    auto text = [&](Gio::MenuModel::Attribute attribute) {
        auto value = menu->get_item_attribute(0, attribute, Glib::VARIANT_TYPE_STRING);
        return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
    };
    EXPECT_EQ(text(Gio::MenuModel::Attribute::LABEL), "Enable Debug Logging");
    EXPECT_EQ(text(Gio::MenuModel::Attribute::ACTION), ZRDebugMenu::kLoggingDetailedActionName);

    EXPECT_FALSE(actionState(*group));
    // Activated without a parameter, the action flips its state from false to true.
    group->activate_action(ZRDebugMenu::kLoggingActionName);
    EXPECT_TRUE(ZRDebugLogging::enabled);
    EXPECT_TRUE(actionState(*group));

    // Switched elsewhere (the failure alerts): the check mark follows.
    ZRDebugMenu::setLoggingEnabled(false);
    EXPECT_FALSE(ZRDebugMenu::isLoggingEnabled());
    EXPECT_FALSE(actionState(*group));

    // Installing again keeps one action, in the current state.
    ZRDebugLogging::enabled = true;
    // The flag was set directly just before, so the new state can only come from installing.
    ZRDebugMenu::installDebugMenu(*group);
    EXPECT_EQ(group->list_actions().size(), 1u);
    EXPECT_TRUE(actionState(*group));
    ZRDebugLogging::enabled = false;
}
