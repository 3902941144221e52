/*
 * Edits a 64-bit integer through a text entry. Enter, loss of focus and enterText() all lead to
 * commit(), which parses the text, writes a differing number through the binding, tells the
 * observer and then has reloadValue() show the stored value. Unreadable or unchanged input skips
 * the write and goes straight to reloadValue().
 */
#include "VarquineUI/VQIntegerOptionViewController.h"

#include <gtkmm/eventcontrollerfocus.h>

#include <limits>

VQIntegerOptionViewController::VQIntegerOptionViewController(std::string title,
                                                             VQValueBinding<std::int64_t> value,
                                                             VisibilityRule visibility)
    : VQOptionBaseViewController(std::move(title), std::move(visibility)), value_(std::move(value)) {}

std::optional<std::int64_t> VQIntegerOptionViewController::parse(std::string_view text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Counted towards the negative end, which holds one more than the positive.
    std::int64_t value = 0;
    // Once set, further digits are no longer added up but still checked, so a letter after an
    // overlong number makes the whole text invalid.
    bool clamped = false;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tested before the value is updated, so nothing overflows: after 922337203685477580 a
        // digit 8 still fits and gives exactly the lowest value, while a 9 clamps.
        if (!clamped && (value < lowest / 10 || value * 10 < lowest + digit)) {
            clamped = true;
        }
        if (!clamped) {
            value = value * 10 - digit;
        }
    }
    if (clamped) {
        return negative ? lowest : std::numeric_limits<std::int64_t>::max();
    }
    if (!negative) {
        // Negating the lowest value would overflow; it is reached by typing 9223372036854775808
        // without a minus, one past the maximum.
        return value == lowest ? std::numeric_limits<std::int64_t>::max() : -value;
    }
    return value;
}

std::unique_ptr<Gtk::Widget> VQIntegerOptionViewController::makeView() {
    entry_ = Gtk::make_managed<Gtk::Entry>();
    entry_->set_input_purpose(Gtk::InputPurpose::NUMBER);
    entry_->set_alignment(1.0);
    if (fieldWidth) {
        entry_->set_size_request(*fieldWidth, -1);
        entry_->set_width_chars(1);
        entry_->set_max_width_chars(1);
    }
    entry_->signal_activate().connect([this] { commit(); });
    auto focus = Gtk::EventControllerFocus::create();
    // Leaving the field after Enter commits again, but the number then equals the stored one and
    // is not written twice.
    focus->signal_leave().connect([this] { commit(); });
    entry_->add_controller(focus);
    return makeTitledRow(*entry_);
}

Gtk::Entry& VQIntegerOptionViewController::control() {
    // Builds the row if needed, since entry_ is null until makeView() has run.
    view();
    return *entry_;
}

void VQIntegerOptionViewController::enterText(const std::string& text) {
    control().set_text(text);
    commit();
}

void VQIntegerOptionViewController::commit() {
    if (loading_ || !entry_) {
        return;
    }
    const auto typed = parse(std::string(entry_->get_text()));
    if (!typed) {
        reloadValue();
        return;
    }
    if (*typed == value_.get()) {
        reloadValue();  // the same number, perhaps typed differently
        return;
    }
    value_.set(*typed);
    valueDidChange();
    reloadValue();
}

void VQIntegerOptionViewController::reloadValue() {
    if (!entry_) {
        return;
    }
    loading_ = true;
    entry_->set_text(std::to_string(value_.get()));
    loading_ = false;
}
