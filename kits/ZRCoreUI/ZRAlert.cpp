/*
 * Shows a GTK message dialog as an alert and reports one answer per showing to a completion. The
 * handle's methods pass to a shared Impl, which keeps texts and style until present() puts them on
 * the dialog. Button presses, closing and outside hiding then meet in answer(), which hides the
 * dialog and calls the completion. runModal() is the same showing with a nested run that waits for
 * the answer, and the text-field variants add an entry and turn the answer into its text. Buttons
 * have to be added before the alert shows, and showing happens on the main thread.
 */
#include "ZRCoreUI/ZRAlert.h"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/passwordentry.h>

#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"

namespace {

// Emoticons stay on the line of the word before them.
std::string joinEmoticons(std::string text) {
    static const std::string kNoBreakSpace = "\u00A0";
    for (const char* emoticon : {" :(", " :)"}) {
        for (std::size_t at = text.find(emoticon); at != std::string::npos; at = text.find(emoticon, at)) {
            text.replace(at, 1, kNoBreakSpace);
            at += kNoBreakSpace.size();
        }
    }
    return text;
}

// Where the first sentence ends: after ".", "!", "?" or an emoticon that a
// space and a capital follow. npos when the text is one sentence.
std::size_t endOfFirstSentence(const std::string& text) {
    // In "Disk is full. Try again." the stop is at 12, so end is 13: a space stands there and "T"
    // follows, and 13 is returned. "e.g. this" is passed over, as a small letter follows.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        std::size_t end = std::string::npos;
        if (text[i] == '.' || text[i] == '!' || text[i] == '?') {
            end = i + 1;
        } else if (text.compare(i, 2, ":(") == 0 || text.compare(i, 2, ":)") == 0) {
            end = i + 2;
        }
        if (end == std::string::npos || end + 1 >= text.size() || text[end] != ' ') {
            continue;
        }
        const char* next = text.c_str() + end + 1;
        // g_utf8_get_char() is undefined on invalid UTF-8, so the remainder is checked first. A
        // digit may open a sentence as well as a capital.
        if (g_utf8_validate(next, -1, nullptr)) {
            const gunichar letter = g_utf8_get_char(next);
            if (g_unichar_isupper(letter) || g_unichar_isdigit(letter)) {
                return end;
            }
        }
    }
    return std::string::npos;
}

// Where a long sentence's first clause ends: before the first " - " that
// leaves a heading of some words. npos without one.
std::size_t endOfFirstClause(const std::string& sentence) {
    constexpr std::size_t kShortestHeading = 20;
    // The search starts at byte 20, so a short opening such as "Error - " is not cut off as a
    // heading by itself.
    const std::size_t dash = sentence.find(" - ", kShortestHeading);
    return dash != std::string::npos && dash + 3 < sentence.size() ? dash : std::string::npos;
}

// The text with its first letter in capitals.
std::string capitalised(const std::string& text) {
    if (text.empty() || !g_utf8_validate(text.c_str(), -1, nullptr)) {
        return text;
    }
    const gunichar first = g_utf8_get_char(text.c_str());
    // Six bytes are the most g_unichar_to_utf8() writes. The capital may differ in length from the
    // small letter, so the string is put together anew.
    char upper[6];
    const int length = g_unichar_to_utf8(g_unichar_toupper(first), upper);
    return std::string(upper, length) + (g_utf8_next_char(text.c_str()));
}

}  // namespace

// Splits a message too long for a heading and moves the remainder to the front of the body. Where
// neither a sentence end nor a dash allows a cut, the message stays whole as the heading.
ZRAlert::Presentation ZRAlert::presentation(std::string_view messageText, std::string_view informativeText) {
    Presentation shown{std::string(messageText), std::string(informativeText)};
    const auto tooLong = [](const std::string& text) {
        return g_utf8_strlen(text.c_str(), -1) > kLongestHeading;
    };
    if (tooLong(shown.heading)) {
        // The first sentence, or of a sentence that is long by itself its first clause.
        std::string heading = shown.heading;
        std::string rest;
        if (const std::size_t end = endOfFirstSentence(heading); end != std::string::npos) {
            rest = heading.substr(end + 1);
            heading.resize(end);
        }
        if (tooLong(heading)) {
            if (const std::size_t end = endOfFirstClause(heading); end != std::string::npos) {
                // If still too long, "Could not save the file - the disk is full." with rest "Try
                // again." splits at 23 into heading "Could not save the file" and rest "The disk
                // is full. Try again."
                rest = capitalised(heading.substr(end + 3)) + (rest.empty() ? "" : " " + rest);
                heading.resize(end);
            }
        }
        if (!rest.empty()) {
            shown.heading = std::move(heading);
            shown.body = shown.body.empty() ? rest : rest + "\n\n" + shown.body;
        }
    }
    shown.heading = joinEmoticons(std::move(shown.heading));
    shown.body = joinEmoticons(std::move(shown.body));
    return shown;
}

// State shared by the alert's handle and, while shown, by itself through keepAlive; present()
// makes that cycle and answer() breaks it.
struct ZRAlert::Impl : std::enable_shared_from_this<Impl> {
    std::unique_ptr<Gtk::MessageDialog> dialog;
    // In order of adding: button i answers kFirstButtonReturn + i.
    std::vector<Gtk::Button*> buttons;
    // -1 until a cancel button exists; closing the alert then answers with that button.
    int cancelIndex = -1;
    Style style = Style::Warning;
    std::string messageText;
    std::string informativeText;
    // The same entry seen through two interfaces, owned by the message area; both null without a
    // field.
    Gtk::Widget* textWidget = nullptr;
    Gtk::Editable* textField = nullptr;
    Completion completion;
    // True from present() to answer(); it lets only the first answer of a showing through.
    bool shown = false;
    bool inModalRun = false;
    // Held while shown, so an alert whose handles are gone can still answer.
    std::shared_ptr<Impl> keepAlive;

    Impl() {
        dialog = std::make_unique<Gtk::MessageDialog>("", false, Gtk::MessageType::WARNING,
                                                      Gtk::ButtonsType::NONE, true);
        dialog->set_hide_on_close(true);
        // Long messages wrap instead of stretching the dialog across the screen;
        // the message is set larger than the informative text.
        int maxWidthChars = 36;
        for (Gtk::Widget* child = dialog->get_message_area()->get_first_child(); child;
             child = child->get_next_sibling()) {
            if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
                label->set_wrap(true);
                label->set_max_width_chars(maxWidthChars);
                maxWidthChars = 48;
            }
        }
        dialog->signal_response().connect([this](int response) {
            if (response >= kFirstButtonReturn && response < kFirstButtonReturn + int(buttons.size())) {
                answer(response);
            }
        });
        // Escape and the close button come here (GtkDialog turns Escape into a close).
        dialog->signal_close_request().connect(
            [this] {
                if (const auto response = closeResponse()) {
                    answer(*response);
                }
                // True keeps GTK's own close handling from running. With several buttons and no
                // cancel button nothing was answered, so the alert stays open until one is
                // pressed.
                return true;
            },
            false);
        dialog->property_visible().signal_changed().connect([this] {
            // Hidden by someone else: answered as if closed.
            if (shown && !dialog->get_visible()) {
                answer(closeResponse().value_or(ZRApplication::kModalResponseAbort));
            }
        });
    }

    // What closing means: the cancel button, else the only button, else nothing.
    std::optional<int> closeResponse() const {
        if (cancelIndex >= 0) {
            return kFirstButtonReturn + cancelIndex;
        }
        if (buttons.size() == 1) {
            return kFirstButtonReturn;
        }
        return std::nullopt;
    }

    Gtk::Button& addButton(std::string_view title, bool isCancel) {
        ZRAssert(!shown, "buttons are added before the alert shows");
        const int index = int(buttons.size());
        Gtk::Button* button =
            dialog->add_button(Glib::ustring(std::string(title)), kFirstButtonReturn + index);
        // An underscore in a title is shown as it is instead of marking a mnemonic.
        button->set_use_underline(false);
        // The first button stands rightmost, as the desktop puts the default action.
        if (auto* box = dynamic_cast<Gtk::Box*>(button->get_parent())) {
            box->reorder_child_at_start(*button);
        }
        buttons.push_back(button);
        // The first match keeps the role; a plain button titled with the localized "Cancel" counts
        // too.
        if (cancelIndex < 0 && (isCancel || title == Localized("Cancel"))) {
            cancelIndex = index;
        }
        if (index == 0) {
            dialog->set_default_response(kFirstButtonReturn);
        }
        return *button;
    }

    // The default button stands out unless it only backs out.
    void styleDefaultButton() {
        Gtk::Button* first = buttons.front();
        if (cancelIndex == 0) {
            first->remove_css_class("suggested-action");
        } else {
            first->add_css_class("suggested-action");
        }
    }

    void setTextField(std::string_view text, bool isSecure) {
        Gtk::Box* area = dialog->get_message_area();
        if (textWidget) {
            area->remove(*textWidget);
            textWidget = nullptr;
            textField = nullptr;
        }
        if (isSecure) {
            auto* entry = Gtk::make_managed<Gtk::PasswordEntry>();
            // Enter in the field presses the default button, the one whose answer delivers the
            // text.
            entry->property_activates_default() = true;
            entry->set_show_peek_icon(true);
            textWidget = entry;
            textField = entry;
        } else {
            auto* entry = Gtk::make_managed<Gtk::Entry>();
            entry->set_activates_default(true);
            textWidget = entry;
            textField = entry;
        }
        textField->set_text(Glib::ustring(std::string(text)));
        textWidget->set_hexpand(true);
        area->append(*textWidget);
    }

    // Brings the dialog up to date with the stored texts, style and parent, then sets completion,
    // shown and keepAlive before the window appears, so that an answer finds them in place.
    void present(Gtk::Window* parent, Completion handler) {
        ZRAssert(DispatchQueue::isMainThread(), "alerts show on the main thread");
        ZRAssert(!shown, "the alert is already shown");
        // A lone OK also gives closeResponse() an answer, so the alert can be closed.
        if (buttons.empty()) {
            addButton(Localized("OK"), false);
        }
        styleDefaultButton();
        const Presentation texts = presentation(messageText, informativeText);
        dialog->set_message(texts.heading);
        // An empty secondary text would still take room.
        gtk_message_dialog_format_secondary_text(dialog->gobj(), texts.body.empty() ? nullptr : "%s",
                                                 texts.body.c_str());
        switch (style) {
            case Style::Informational:
                dialog->property_message_type() = Gtk::MessageType::INFO;
                break;
            case Style::Warning:
                dialog->property_message_type() = Gtk::MessageType::WARNING;
                break;
            case Style::Critical:
                dialog->property_message_type() = Gtk::MessageType::ERROR;
                break;
        }
        if (parent && parent->get_visible()) {
            dialog->set_transient_for(*parent);
        } else {
            dialog->unset_transient_for();
        }
        dialog->set_modal(true);
        completion = std::move(handler);
        shown = true;
        keepAlive = shared_from_this();
        if (textWidget) {
            textWidget->grab_focus();
        } else {
            buttons.front()->grab_focus();
        }
        dialog->present();
    }

    void answer(int response) {
        if (!shown) {
            return;
        }
        // Cleared before hiding: set_visible(false) fires the visibility handler, which would
        // otherwise answer a second time.
        shown = false;
        if (inModalRun) {
            // Before hiding: a modal run treats a hidden window as abandoned.
            ZRApplication::shared().stopModal(*dialog, response);
        }
        dialog->set_visible(false);
        // Taken out before the call, so the handler may show this alert again and store a new
        // completion.
        auto handler = std::move(completion);
        completion = nullptr;
        // Released later: this runs inside the dialog's own signal emission.
        // (An idle source, as the main queue may be held by a modal item.)
        Glib::signal_idle().connect_once([self = std::move(keepAlive)] {});
        if (handler) {
            handler(response);
        }
    }

    static Gtk::Window* mainWindow() { return ZRApplication::shared().mainWindow(); }
};

ZRAlert::ZRAlert() : impl_(std::make_shared<Impl>()) {}

// Texts and style are only stored; a change while the alert shows appears at the next showing.
void ZRAlert::setMessageText(std::string_view text) {
    impl_->messageText = text;
}
std::string ZRAlert::messageText() const {
    return impl_->messageText;
}
void ZRAlert::setInformativeText(std::string_view text) {
    impl_->informativeText = text;
}
std::string ZRAlert::informativeText() const {
    return impl_->informativeText;
}
void ZRAlert::setAlertStyle(Style style) {
    impl_->style = style;
}
ZRAlert::Style ZRAlert::alertStyle() const {
    return impl_->style;
}

Gtk::Button& ZRAlert::addButton(std::string_view title) {
    return impl_->addButton(title, false);
}
Gtk::Button& ZRAlert::addOKButton() {
    return impl_->addButton(Localized("OK"), false);
}
Gtk::Button& ZRAlert::addCancelButton() {
    return impl_->addButton(Localized("Cancel"), true);
}
std::vector<Gtk::Button*> ZRAlert::buttons() const {
    return impl_->buttons;
}

Gtk::MessageDialog& ZRAlert::window() const {
    return *impl_->dialog;
}
Gtk::Editable* ZRAlert::textField() const {
    return impl_->textField;
}
bool ZRAlert::isShown() const {
    return impl_->shown;
}

void ZRAlert::beginSheetModal(Gtk::Window* window, Completion completionHandler) {
    impl_->present(window, std::move(completionHandler));
}

void ZRAlert::show(Completion completionHandler) {
    impl_->present(Impl::mainWindow(), std::move(completionHandler));
}

// The lambda writes to this function's locals, so the showing must be over before returning; the
// final answer() sees to that when the run ends by itself.
int ZRAlert::runModal() {
    int result = ZRApplication::kModalResponseAbort;
    bool answered = false;
    impl_->present(Impl::mainWindow(), [&](int response) {
        result = response;
        answered = true;
    });
    // Set after present(): an answer given during it has no run to stop, and then none is started.
    impl_->inModalRun = true;
    if (!answered) {
        ZRApplication::shared().runModal(*impl_->dialog);
    }
    // Cleared first, so the answer below does not stop a run that has already ended.
    impl_->inModalRun = false;
    if (!answered) {
        // The run ended without an answer (the application is quitting).
        impl_->answer(ZRApplication::kModalResponseAbort);
    }
    return result;
}

namespace {

// Wraps a text handler as a plain completion: the first button delivers the field's text as it
// stands then, any other answer nothing. The field must exist already, as its pointer is captured
// here.
ZRAlert::Completion textCompletion(const ZRAlert& alert, ZRAlert::TextCompletion handler) {
    Gtk::Editable* field = alert.textField();
    return [field, handler = std::move(handler)](int response) {
        if (!handler) {
            return;
        }
        if (response == ZRAlert::kFirstButtonReturn) {
            handler(std::string(field->get_text()));
        } else {
            handler(std::nullopt);
        }
    };
}

}  // namespace

void ZRAlert::beginSheetModal(std::string_view withTextField, bool isSecure, Gtk::Window* window,
                              TextCompletion completionHandler) {
    // Comes first, because textCompletion() captures the field made here.
    impl_->setTextField(withTextField, isSecure);
    beginSheetModal(window, textCompletion(*this, std::move(completionHandler)));
}

void ZRAlert::show(std::string_view withTextField, bool isSecure, TextCompletion completionHandler) {
    beginSheetModal(withTextField, isSecure, Impl::mainWindow(), std::move(completionHandler));
}

std::optional<std::string> ZRAlert::runModal(std::string_view withTextField, bool secure) {
    impl_->setTextField(withTextField, secure);
    const int response = runModal();
    if (response != kFirstButtonReturn) {
        return std::nullopt;
    }
    // The hidden dialog still owns the field, so its text can be read after the run.
    return std::string(impl_->textField->get_text());
}
