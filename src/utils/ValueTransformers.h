#pragma once

#include <glib-object.h>
#include <glibmm/binding.h>
#include <glibmm/propertyproxy_base.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/PropertyList.h"

// Derives a Boolean from a value for the interface's bindings, such as
// "hidden while the list is empty". Transformers are found by name, the
// class's own: "ZRIsEmptyTransformer", "ZRIsNotEmptyTransformer".
//
// A list is any array, whatever it holds: a GListModel, a string vector
// (G_TYPE_STRV), a GPtrArray or GArray, an array GVariant other than a
// dictionary, or a PropertyList array. A missing value is nullptr, an unset
// GValue, a NULL object or boxed value, or an absent PropertyList.
class ZRValueTransformer {
public:
    virtual ~ZRValueTransformer() = default;

    virtual std::string name() const = 0;
    virtual bool transformedValue(const GValue* value) const = 0;
    virtual bool transformedValue(const std::optional<PropertyList>& value) const = 0;

    // Keeps the target's Boolean property at the transformed value of the
    // source property, from now on.
    Glib::RefPtr<Glib::Binding> bind(const Glib::PropertyProxy_Base& source,
                                     const Glib::PropertyProxy_Base& target) const;

    // The transformer of that name, else null. Both live for the whole run.
    static const ZRValueTransformer* named(std::string_view name);
    static std::vector<std::string> registeredNames();

    // The number of entries when the value is a list, else nothing.
    static std::optional<std::size_t> listCount(const GValue* value);
    static std::optional<std::size_t> listCount(const std::optional<PropertyList>& value);
};

// True when the value is missing, is not a list, or is an empty list.
class ZRIsEmptyTransformer : public ZRValueTransformer {
public:
    std::string name() const override { return "ZRIsEmptyTransformer"; }
    bool transformedValue(const GValue* value) const override;
    bool transformedValue(const std::optional<PropertyList>& value) const override;
};

// True only for a list with at least one entry.
class ZRIsNotEmptyTransformer : public ZRValueTransformer {
public:
    std::string name() const override { return "ZRIsNotEmptyTransformer"; }
    bool transformedValue(const GValue* value) const override;
    bool transformedValue(const std::optional<PropertyList>& value) const override;
};
