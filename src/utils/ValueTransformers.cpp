/*
 * Reduces list-like values to an element count and answers from it whether they are empty. The
 * listCount() overloads read GLib values and property lists and give no count for whatever is not
 * a list; the two transformers differ only in how they judge that result. bind() applies a
 * transformer to a pair of GObject properties, and named() finds one by its name.
 */
#include "utils/ValueTransformers.h"

#include <gio/gio.h>

namespace {

const ZRIsEmptyTransformer g_isEmpty;
const ZRIsNotEmptyTransformer g_isNotEmpty;
// named() and registeredNames() both read this table, so a transformer missing here cannot be
// found by name. The entries live until the program exits.
const ZRValueTransformer* const g_transformers[] = {&g_isEmpty, &g_isNotEmpty};

std::optional<std::size_t> variantListCount(GVariant* variant) {
    // In GLib a dictionary such as a{sv} is also an array type, so it has to be ruled out
    // separately.
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_ARRAY) ||
        g_variant_is_of_type(variant, G_VARIANT_TYPE_DICTIONARY)) {
        return std::nullopt;
    }
    return g_variant_n_children(variant);
}

}  // namespace

std::optional<std::size_t> ZRValueTransformer::listCount(const GValue* value) {
    if (!value || !G_IS_VALUE(value)) {
        return std::nullopt;
    }
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_STRV) {
        // The value keeps ownership of what it returns here, so nothing is freed. A null pointer
        // gives no count, unlike an empty list, which gives 0.
        auto* strings = static_cast<char**>(g_value_get_boxed(value));
        return strings ? std::optional<std::size_t>(g_strv_length(strings)) : std::nullopt;
    }
    if (type == G_TYPE_PTR_ARRAY) {
        auto* array = static_cast<GPtrArray*>(g_value_get_boxed(value));
        return array ? std::optional<std::size_t>(array->len) : std::nullopt;
    }
    if (type == G_TYPE_ARRAY) {
        auto* array = static_cast<GArray*>(g_value_get_boxed(value));
        return array ? std::optional<std::size_t>(array->len) : std::nullopt;
    }
    if (type == G_TYPE_VARIANT) {
        return variantListCount(g_value_get_variant(value));
    }
    // Accepts subclasses too; an object that is no list model falls through to no count.
    if (G_VALUE_HOLDS_OBJECT(value)) {
        GObject* object = static_cast<GObject*>(g_value_get_object(value));
        if (object && G_IS_LIST_MODEL(object)) {
            return g_list_model_get_n_items(G_LIST_MODEL(object));
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> ZRValueTransformer::listCount(const std::optional<PropertyList>& value) {
    // Strings and dictionaries give no count, whatever they contain.
    if (value && value->isArray()) {
        return value->asArray().size();
    }
    return std::nullopt;
}

Glib::RefPtr<Glib::Binding> ZRValueTransformer::bind(const Glib::PropertyProxy_Base& source,
                                                     const Glib::PropertyProxy_Base& target) const {
    // SYNC_CREATE sets the target at once, not only at the source's next change. The lambda keeps
    // `this`, so the transformer must outlive the binding, and the target has to be a boolean
    // property.
    return Glib::Binding::bind_property_value(source, target, Glib::Binding::Flags::SYNC_CREATE,
                                              [this](const GValue* from, GValue* to) {
                                                  g_value_set_boolean(to, transformedValue(from));
                                                  return true;
                                              });
}

const ZRValueTransformer* ZRValueTransformer::named(std::string_view name) {
    for (const ZRValueTransformer* transformer : g_transformers) {
        if (transformer->name() == name) {
            return transformer;
        }
    }
    return nullptr;
}

std::vector<std::string> ZRValueTransformer::registeredNames() {
    std::vector<std::string> names;
    for (const ZRValueTransformer* transformer : g_transformers) {
        names.push_back(transformer->name());
    }
    return names;
}

bool ZRIsEmptyTransformer::transformedValue(const GValue* value) const {
    // No count is treated as empty: null, the number 5 and a filled dictionary all give true.
    const auto count = listCount(value);
    return !count || *count == 0;
}

bool ZRIsEmptyTransformer::transformedValue(const std::optional<PropertyList>& value) const {
    const auto count = listCount(value);
    return !count || *count == 0;
}

bool ZRIsNotEmptyTransformer::transformedValue(const GValue* value) const {
    // The exact opposite of ZRIsEmptyTransformer: without a count the answer is false.
    const auto count = listCount(value);
    return count && *count > 0;
}

bool ZRIsNotEmptyTransformer::transformedValue(const std::optional<PropertyList>& value) const {
    const auto count = listCount(value);
    return count && *count > 0;
}
