#pragma once

#include <gtkmm/button.h>
#include <gtkmm/editable.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An alert over Gtk::MessageDialog. Buttons keep the order they were added
// in: the first is the default (Return) and stands rightmost; answers count
// from kFirstButtonReturn. A Cancel button (addCancelButton(), or any button
// titled with the localised "Cancel") answers Escape and the window's close
// button; an alert with a single button answers them with it; otherwise they
// do nothing. Without buttons the alert gets an OK button when it shows.
//
// Shown on a window that exists and is visible, the alert is a sheet: a
// dialog transient for and modal to it. Otherwise it is a modal dialog of its
// own. The completion runs once, after the dialog has gone, the same way in
// both cases.
//
// A long message shows as GNOME's alerts put it: its first sentence is the
// heading, the rest goes into the body above the informative text.
// Emoticons (":(") never start a line of their own.
//
// A ZRAlert is a handle: copies share one alert, and a shown alert stays
// alive until it is answered even when every handle is gone. Main thread only.
class ZRAlert {
public:
    enum class Style { Informational, Warning, Critical };

    static constexpr int kFirstButtonReturn = 1000;
    static constexpr int kSecondButtonReturn = 1001;
    static constexpr int kThirdButtonReturn = 1002;

    using Completion = std::function<void(int response)>;
    // The entered text when the first button answered, nothing otherwise.
    using TextCompletion = std::function<void(std::optional<std::string> text)>;

    ZRAlert();

    // Messages longer than this many characters are split after their first sentence.
    static constexpr long kLongestHeading = 80;
    struct Presentation {
        std::string heading;
        std::string body;
    };
    // The heading and body the dialog shows for the texts.
    static Presentation presentation(std::string_view messageText, std::string_view informativeText);

    void setMessageText(std::string_view text);
    std::string messageText() const;
    void setInformativeText(std::string_view text);
    std::string informativeText() const;
    void setAlertStyle(Style style);
    Style alertStyle() const;

    Gtk::Button& addButton(std::string_view title);
    Gtk::Button& addOKButton();
    Gtk::Button& addCancelButton();
    std::vector<Gtk::Button*> buttons() const;

    // The dialog itself, for tests and for callers that place the alert.
    Gtk::MessageDialog& window() const;
    // The text field while a text-field alert is shown (or after); else null.
    Gtk::Editable* textField() const;
    bool isShown() const;

    // A sheet on the window when it is non-null and visible, else a modal dialog.
    void beginSheetModal(Gtk::Window* window, Completion completionHandler);
    // A sheet on the application's main window when it is visible, else a modal dialog.
    void show(Completion completionHandler);
    // Shown like show(), and waits for the answer in a nested main loop.
    int runModal();

    // Alerts with a text field (plain, or secure for passwords) that starts
    // with the given text.
    void beginSheetModal(std::string_view withTextField, bool isSecure, Gtk::Window* window,
                         TextCompletion completionHandler);
    void show(std::string_view withTextField, bool isSecure, TextCompletion completionHandler);
    std::optional<std::string> runModal(std::string_view withTextField, bool secure);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
