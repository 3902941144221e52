/*
 * Binds a drop-down to one value out of a fixed list, working by position: makeView() lists the
 * descriptions in the order of allowed_, so a selected index leads straight back to its value.
 * reloadValue() goes the other way, from the stored value to an index, and raises loading_ so that
 * its own selection is not written back. A user's choice is written through the binding first and
 * then reported to the observer.
 */
#pragma once

#include <gtkmm/dropdown.h>
#include <gtkmm/stringlist.h>

#include <concepts>
#include <string>
#include <vector>

#include "VarquineUI/VQOptionBaseViewController.h"

// A value that can name itself in a pop-up.
template <class T>
concept VQHumanReadableValue = std::equality_comparable<T> && requires(const T& value) {
    { value.humanReadableDescription() } -> std::convertible_to<std::string>;
};

// A pop-up of the allowed values bound to one of them. A stored value that
// is not allowed shows no choice until the user picks one.
template <VQHumanReadableValue Value>
class VQMultipleValueOptionViewController : public VQOptionBaseViewController {
public:
    VQMultipleValueOptionViewController(std::string title, VQValueBinding<Value> value,
                                        std::vector<Value> allowedValues,
                                        VisibilityRule visibility = alwaysVisible())
        : VQOptionBaseViewController(std::move(title), std::move(visibility)),
          value_(std::move(value)),
          allowed_(std::move(allowedValues)) {}

    const std::vector<Value>& allowedValues() const { return allowed_; }

    Gtk::DropDown& control() {
        view();
        return *dropDown_;
    }

    void reloadValue() override {
        if (!dropDown_) {
            return;
        }
        loading_ = true;
        const Value current = value_.get();
        // Stays at this value, meaning no selection, when the stored value is not in the list;
        // with B stored out of A, B, C it becomes 1.
        guint shown = GTK_INVALID_LIST_POSITION;
        for (std::size_t i = 0; i < allowed_.size(); ++i) {
            if (allowed_[i] == current) {
                shown = static_cast<guint>(i);
                break;
            }
        }
        dropDown_->set_selected(shown);
        loading_ = false;
    }

protected:
    std::unique_ptr<Gtk::Widget> makeView() override {
        std::vector<Glib::ustring> titles;
        for (const auto& allowed : allowed_) {
            titles.emplace_back(allowed.humanReadableDescription());
        }
        dropDown_ = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(titles));
        // Connected after the drop-down is built, so a selection made during construction is not
        // taken for the user's choice.
        dropDown_->property_selected().signal_changed().connect([this] {
            const guint selected = dropDown_->get_selected();
            // The size test also covers the no-selection position, the largest guint, which would
            // index past the end.
            if (loading_ || selected >= allowed_.size()) {
                return;
            }
            value_.set(allowed_[selected]);
            valueDidChange();
        });
        return makeTitledRow(*dropDown_);
    }

private:
    VQValueBinding<Value> value_;
    std::vector<Value> allowed_;
    Gtk::DropDown* dropDown_ = nullptr;
    bool loading_ = false;
};
