#pragma once

#include <gtkmm/entry.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "VarquineUI/VQOptionBaseViewController.h"

// A number field bound to an integer. What is typed is written when the user
// presses Enter or leaves the field; text that is no number writes nothing
// and the stored value shows again.
class VQIntegerOptionViewController : public VQOptionBaseViewController {
public:
    VQIntegerOptionViewController(std::string title, VQValueBinding<std::int64_t> value,
                                  VisibilityRule visibility = alwaysVisible());

    // The field's width in pixels; without it the field takes its natural width.
    std::optional<int> fieldWidth;

    void reloadValue() override;
    Gtk::Entry& control();
    // As if the user typed the text and pressed Enter.
    void enterText(const std::string& text);

    // The integer a text states: blanks around it, an optional sign, digits.
    // A number beyond the 64-bit range is clamped to it; anything else is none.
    static std::optional<std::int64_t> parse(std::string_view text);

protected:
    std::unique_ptr<Gtk::Widget> makeView() override;

private:
    void commit();

    VQValueBinding<std::int64_t> value_;
    Gtk::Entry* entry_ = nullptr;
    bool loading_ = false;
};
