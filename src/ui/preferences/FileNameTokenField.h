#pragma once

#include <gdkmm/contentprovider.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraCore/FileNameTokenizer.h"

// The file-name template as the user edits it: free text on one line with
// every token shown as a blue chip. Chips are dragged and copied under their
// own type (the token's raw form), and dropped or pasted back as chips.
class FileNameTokenField : public Gtk::Box {
public:
    using Tokens = FileNameTokenizer::Tokens;

    // The clipboard and drag type of tokens: a template's raw text.
    static constexpr const char* kTokenType = "com.quenbright.Lumora.FileNameToken";

    FileNameTokenField();

    // The stored text becomes chips and free text.
    void setFormat(std::string_view format);
    // Chips back into their raw forms; typed text stays as it is, even when it
    // reads like a raw form.
    std::string format() const;
    // The tokens the chips stand for, in order.
    std::vector<Tokens> tokens() const;

    // From the focus coming in until editing ended (Enter, the focus going
    // elsewhere in the window, or endEditing()); a dialog or a menu between
    // does not end it.
    bool isEditing() const;
    // Asks whether editing may end; a refusal brings the focus back.
    void endEditing();
    // While editing, in place of the selection; else at the end.
    void insertToken(Tokens token);
    // At the caret, replacing the selection.
    void insertTokenAtCursor(Tokens token);
    // A template's raw text at the iterator: its raw forms as chips.
    void insertFormat(Gtk::TextIter at, std::string_view format);

    // What a chip offers to a drag: the raw form, under the token type and as text.
    static Glib::RefPtr<Gdk::ContentProvider> contentFor(std::string_view format);
    // A drop at a point of the field; a template's text becomes chips there.
    bool dropText(const std::string& text, double x, double y);

    // Asked on Enter, and when the focus leaves the field; the answer false
    // keeps the field in editing (the focus comes back). None: always ends.
    void setShouldEndEditing(std::function<bool()> ask) { shouldEndEditing_ = std::move(ask); }
    // Every change of the text.
    sigc::signal<void()>& signalChanged() { return changed_; }

    Gtk::TextView& textView() { return view_; }

private:
    void insertChip(Gtk::TextIter& at, Tokens token);
    std::string formatBetween(const Gtk::TextIter& start, const Gtk::TextIter& end) const;
    void copySelection(bool cut);
    void paste();
    void insertTextAtCursor(const std::string& text);

    Gtk::ScrolledWindow scroller_;
    Gtk::TextView view_;
    Glib::RefPtr<Gtk::TextBuffer> buffer_;
    Glib::RefPtr<Gtk::TextTag> chipTag_;
    std::function<bool()> shouldEndEditing_;
    sigc::signal<void()> changed_;
    bool refocusing_ = false;
    bool editing_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
