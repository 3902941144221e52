/*
 * Tests a pair of opposite transformers that tell whether a value is a list without entries, for
 * use in bindings between widgets. They are reached by name through a registry or constructed
 * directly, and take either an optional property list value or a GValue. The tables pin one rule
 * for both kinds of input: a value that is no list counts as empty, whatever it holds. The last
 * test binds a label's visibility to a selection's model and watches it follow.
 */
#include <gtest/gtest.h>

#include <giomm/init.h>
#include <giomm/liststore.h>
#include <gtkmm/label.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/stringlist.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testkit/TestEnvironment.h"
#include "utils/ValueTransformers.h"

namespace {

// A GValue made by the case and freed after it.
struct OwnedValue {
    GValue value = G_VALUE_INIT;
    ~OwnedValue() {
        // A value that was never initialised has no type, and g_value_unset would complain about
        // it, so a case may leave the value untouched.
        if (G_IS_VALUE(&value)) {
            g_value_unset(&value);
        }
    }
};

// Runs one value through both transformers and expects opposite answers. The pointers come from
// the registry and are not freed here. A failing ASSERT leaves only this helper, and the calling
// test goes on with its next case.
void checkBoth(const GValue* value, bool isEmpty, const std::string& what) {
    const auto* empty = ZRValueTransformer::named("ZRIsEmptyTransformer");
    const auto* notEmpty = ZRValueTransformer::named("ZRIsNotEmptyTransformer");
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(notEmpty, nullptr);
    EXPECT_EQ(empty->transformedValue(value), isEmpty) << what;
    EXPECT_EQ(notEmpty->transformedValue(value), !isEmpty) << what;
}

TEST(ZRValueTransformerTest, TransformersAreFoundByTheirClassNames) {
    // The whole vector is compared, so a newly registered transformer or a changed order has to be
    // entered here.
    EXPECT_EQ(ZRValueTransformer::registeredNames(),
              (std::vector<std::string>{"ZRIsEmptyTransformer", "ZRIsNotEmptyTransformer"}));
    EXPECT_NE(dynamic_cast<const ZRIsEmptyTransformer*>(ZRValueTransformer::named("ZRIsEmptyTransformer")),
              nullptr);
    // An unknown name gives null, and so does a known one in another case.
    EXPECT_EQ(ZRValueTransformer::named("NSIsNilTransformer"), nullptr);
    EXPECT_EQ(ZRValueTransformer::named("zrisemptytransformer"), nullptr);
}

TEST(ZRValueTransformerTest, OnlyAnArrayWithEntriesIsNotEmpty) {
    struct Case {
        std::string what;
        std::optional<PropertyList> value;
        bool isEmpty;
    };
    // The string "abc" and the number 3 count as empty because they are no arrays. An array whose
    // single entry is an empty array is not empty, as only the outer entries are counted.
    const std::vector<Case> cases = {
        {"no value", std::nullopt, true},
        {"empty array", PropertyList(PropertyList::Array{}), true},
        {"array of one", PropertyList(PropertyList::Array{"a"}), false},
        {"array of arrays", PropertyList(PropertyList::Array{PropertyList::Array{}}), false},
        {"empty string", PropertyList(""), true},
        {"string", PropertyList("abc"), true},
        {"empty dictionary", PropertyList(PropertyList::Dictionary{}), true},
        {"dictionary", PropertyList(PropertyList::Dictionary{{"a", 1}}), true},
        {"number", PropertyList(std::int64_t{3}), true},
        {"boolean", PropertyList(true), true},
    };
    const ZRIsEmptyTransformer empty;
    const ZRIsNotEmptyTransformer notEmpty;
    for (const auto& c : cases) {
        EXPECT_EQ(empty.transformedValue(c.value), c.isEmpty) << c.what;
        EXPECT_EQ(notEmpty.transformedValue(c.value), !c.isEmpty) << c.what;
    }
}

TEST(ZRValueTransformerTest, BindingValuesCountAsListsWhenTheyAreArrays) {
    Gio::init();
    checkBoth(nullptr, true, "no value");
    {
        // The value still has no type here, which differs from the null pointer above and from a
        // typed value holding null, as in some cases below.
        OwnedValue unset;
        checkBoth(&unset.value, true, "unset value");
    }
    // Each entry pairs a name with a function that gives the value its type and contents. The
    // value is filled in place, so its owner can release it after the check.
    const std::vector<std::pair<std::string, std::function<void(GValue*)>>> cases = {
        {"empty strv",
         [](GValue* v) {
             g_value_init(v, G_TYPE_STRV);
             const char* none[] = {nullptr};
             // Copies the string array, so a local array is enough.
             g_value_set_boxed(v, none);
         }},
        {"null strv", [](GValue* v) { g_value_init(v, G_TYPE_STRV); }},
        {"empty list model",
         [](GValue* v) {
             g_value_init(v, G_TYPE_LIST_MODEL);
             GListStore* store = g_list_store_new(G_TYPE_OBJECT);
             // Passes on the reference from g_list_store_new, so unsetting the value frees the
             // store and no unref is needed here.
             g_value_take_object(v, store);
         }},
        {"null object", [](GValue* v) { g_value_init(v, G_TYPE_OBJECT); }},
        {"empty string",
         [](GValue* v) {
             g_value_init(v, G_TYPE_STRING);
             g_value_set_string(v, "");
         }},
        {"number",
         [](GValue* v) {
             g_value_init(v, G_TYPE_INT);
             g_value_set_int(v, 0);
         }},
        {"a non-list object",
         [](GValue* v) {
             g_value_init(v, G_TYPE_OBJECT);
             g_value_take_object(v, g_object_new(G_TYPE_OBJECT, nullptr));
         }},
        {"empty pointer array",
         [](GValue* v) {
             g_value_init(v, G_TYPE_PTR_ARRAY);
             g_value_take_boxed(v, g_ptr_array_new());
         }},
        {"dictionary variant",
         [](GValue* v) {
             g_value_init(v, G_TYPE_VARIANT);
             // The parsed variant has a floating reference, which the value takes over. A
             // dictionary is technically an array of entries in GVariant, type a{sv} here, so a
             // plain test for an array type would wrongly count this one as a list with one entry.
             g_value_set_variant(v, g_variant_new_parsed("{'a': <1>}"));
         }},
        {"empty array variant",
         [](GValue* v) {
             g_value_init(v, G_TYPE_VARIANT);
             // The "@as" prefix states the type, since the parser cannot infer one from an empty
             // array.
             g_value_set_variant(v, g_variant_new_parsed("@as []"));
         }},
    };
    for (const auto& [what, make] : cases) {
        OwnedValue value;
        make(&value.value);
        checkBoth(&value.value, true, what);
    }
    // The counterparts of the cases above, each with at least one entry, for which the answer must
    // turn round.
    const std::vector<std::pair<std::string, std::function<void(GValue*)>>> lists = {
        {"strv",
         [](GValue* v) {
             g_value_init(v, G_TYPE_STRV);
             const char* one[] = {"a", nullptr};
             g_value_set_boxed(v, one);
         }},
        {"list model",
         [](GValue* v) {
             g_value_init(v, G_TYPE_LIST_MODEL);
             GListStore* store = g_list_store_new(G_TYPE_OBJECT);
             GObject* item = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
             g_list_store_append(store, item);
             // The store took a reference of its own when the item was appended, so the one from
             // g_object_new is given up here.
             g_object_unref(item);
             g_value_take_object(v, store);
         }},
        {"pointer array",
         [](GValue* v) {
             g_value_init(v, G_TYPE_PTR_ARRAY);
             GPtrArray* array = g_ptr_array_new();
             // A null entry still counts: the array's length is 1, and the length decides, not
             // what the entries point to.
             g_ptr_array_add(array, nullptr);
             g_value_take_boxed(v, array);
         }},
        {"array variant",
         [](GValue* v) {
             g_value_init(v, G_TYPE_VARIANT);
             g_value_set_variant(v, g_variant_new_parsed("['a', 'b']"));
         }},
    };
    for (const auto& [what, make] : lists) {
        OwnedValue value;
        make(&value.value);
        checkBoth(&value.value, false, what);
    }
}

class ZRValueTransformerUI : public UITestBase {};

// The binding watches the property that holds the model, so the steps below replace the whole
// model instead of adding entries to it. The first check comes before any change, which shows that
// binding applies the current state at once.
TEST_F(ZRValueTransformerUI, ABoundWidgetFollowsWhetherTheListIsEmpty) {
    auto links = Gtk::StringList::create({});
    auto selection = Gtk::SingleSelection::create(links);
    Gtk::Label emptyNotice("Nothing yet");
    auto binding = ZRValueTransformer::named("ZRIsEmptyTransformer")
                       ->bind(selection->property_model(), emptyNotice.property_visible());
    EXPECT_TRUE(emptyNotice.get_visible());
    selection->set_model(Gtk::StringList::create({"https://example.com/a"}));
    EXPECT_FALSE(emptyNotice.get_visible());
    // Going back to an empty list proves that the binding still works after its first change.
    selection->set_model(Gtk::StringList::create({}));
    EXPECT_TRUE(emptyNotice.get_visible());
}

}  // namespace
