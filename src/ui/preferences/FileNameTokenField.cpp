/*
 * A one-line text editor whose text mixes plain characters with chips that stand for tokens. In
 * the buffer a chip is a single child anchor, one character long, with the token stored on the
 * anchor and a label placed over it. Format strings come in through insertFormat(), which splits
 * them into text and chips, and go out through formatBetween(), which walks the buffer and writes
 * each chip as its raw value. Copying, pasting and dragging carry that same string, so chips are
 * rebuilt at the other end. Editing is tracked apart from the keyboard focus, so that a menu can
 * take the focus and still insert at the cursor.
 */
#include "ui/preferences/FileNameTokenField.h"

#include <gdkmm/clipboard.h>
#include <gdkmm/contentformats.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/widgetpaintable.h>
#include <gtkmm/window.h>

#include <gio/gio.h>

#include <algorithm>

#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRStyleSheet.h"

namespace {

// The token of a chip's anchor, stored on the anchor itself (token + 1; 0: none).
constexpr const char* kTokenKey = "lumora-file-name-token";

// An anchor without the key reads as 0, the same as a stored 0 would. That is why a token whose
// value is 0 is kept as 1 and has one taken off again here.
std::optional<FileNameTokenizer::Tokens> tokenOf(const Glib::RefPtr<const Gtk::TextChildAnchor>& anchor) {
    if (!anchor) {
        return std::nullopt;
    }
    const auto stored = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(anchor->gobj()), kTokenKey));
    if (stored <= 0) {
        return std::nullopt;
    }
    return static_cast<FileNameTokenizer::Tokens>(stored - 1);
}

// The field holds one line: line breaks of pasted or dropped text become spaces.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

FileNameTokenField::FileNameTokenField() : Gtk::Box(Gtk::Orientation::HORIZONTAL) {
    ZRInstallStyleSheet("/com/quenbright/Lumora/css/FileNameTokenField.css");
    add_css_class("file-name-field");
    buffer_ = view_.get_buffer();
    chipTag_ = buffer_->create_tag();
    const auto metrics =
        view_.get_pango_context()->get_metrics(view_.get_pango_context()->get_font_description());
    // Both the rise and the font metrics are in Pango units, 1024 to a point or device unit, so no
    // conversion is needed; a descent of 3072 gives a rise of -3072, and negative means lower. It
    // is worked out once, from the font in use at construction.
    chipTag_->property_rise() = -metrics.get_descent();
    view_.set_wrap_mode(Gtk::WrapMode::NONE);
    // Tab moves on to the next control, as in an entry, instead of going into the file name.
    view_.set_accepts_tab(false);
    view_.set_hexpand(true);
    view_.set_valign(Gtk::Align::CENTER);
    view_.set_name("fileNameFormat");
    gtk_accessible_update_property(GTK_ACCESSIBLE(view_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   Localized("File name format").c_str(), -1);
    // A long template scrolls with the caret, as an entry's text does.
    scroller_.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    scroller_.set_hexpand(true);
    scroller_.set_valign(Gtk::Align::CENTER);
    scroller_.set_child(view_);
    append(scroller_);

    buffer_->signal_changed().connect([this] { changed_.emit(); });

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
                endEditing();
                return true;  // one line only
            }
            return false;
        },
        false);
    // Before the view's own handling, which would start a second line.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    view_.add_controller(keys);

    auto focus = Gtk::EventControllerFocus::create();
    // The flag outlives the focus: it stays set while a menu or a dialog has the keyboard, until
    // endEditing() clears it.
    focus->signal_enter().connect([this] { editing_ = true; });
    focus->signal_leave().connect([this] {
        // Set while endEditing() takes the focus back. A leave seen during that grab is not the
        // user going away and must not ask shouldEndEditing_ again.
        if (refocusing_) {
            return;
        }
        // Where the focus went is known only once it got there.
        DispatchQueue::main().async(std::weak_ptr<int>(alive_), [this](int&) {
            // By now the focus may have come back to the view, or Return may have ended the
            // editing already; in both cases nothing is left to do.
            if (view_.has_focus() || !editing_) {
                return;
            }
            auto* window = dynamic_cast<Gtk::Window*>(get_root());
            // A dialog, or a menu of the pane (the insert menu): editing goes on.
            if (!window || !window->is_active()) {
                return;
            }
            // A popover is part of the widget tree, so walking up from the focused widget finds it
            // if the focus is inside one. Any popover of the window counts, not just the insert
            // menu.
            for (Gtk::Widget* widget = window->get_focus(); widget; widget = widget->get_parent()) {
                if (dynamic_cast<Gtk::Popover*>(widget)) {
                    return;
                }
            }
            endEditing();
        });
    });
    view_.add_controller(focus);

    // Takes the drop in the capture phase, ahead of the view's own text drop, which would insert
    // the raw value as plain characters instead of a chip.
    auto drop = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    drop->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    drop->signal_drop().connect(
        [this](const Glib::ValueBase& value, double x, double y) {
            if (!G_VALUE_HOLDS_STRING(value.gobj())) {
                return false;
            }
            const char* text = g_value_get_string(value.gobj());
            return dropText(text ? text : "", x, y);
        },
        false);
    view_.add_controller(drop);

    // The view's own clipboard commands know nothing of chips.
    const auto intercept = [this](const char* signal, void (*handler)(GtkTextView*, gpointer)) {
        // These handlers run before the view's class handler, so stopping the emission keeps the
        // built-in command from running as well. The lambdas must not capture, since they become C
        // function pointers; the field reaches them as user data.
        g_signal_connect(view_.gobj(), signal, G_CALLBACK(handler), this);
    };
    intercept("copy-clipboard", [](GtkTextView* view, gpointer self) {
        static_cast<FileNameTokenField*>(self)->copySelection(false);
        g_signal_stop_emission_by_name(view, "copy-clipboard");
    });
    intercept("cut-clipboard", [](GtkTextView* view, gpointer self) {
        static_cast<FileNameTokenField*>(self)->copySelection(true);
        g_signal_stop_emission_by_name(view, "cut-clipboard");
    });
    intercept("paste-clipboard", [](GtkTextView* view, gpointer self) {
        auto* field = static_cast<FileNameTokenField*>(self);
        // Only content in the field's own type is taken over. With anything else on the clipboard
        // the emission goes on to the view's own paste.
        if (field->view_.get_clipboard()->get_formats()->contain_mime_type(kTokenType)) {
            g_signal_stop_emission_by_name(view, "paste-clipboard");
            field->paste();
        }
    });
}

// Goes through the same buffer signal as typing, so changed_ is emitted for a format set by code
// too.
void FileNameTokenField::setFormat(std::string_view format) {
    buffer_->set_text("");
    insertFormat(buffer_->begin(), format);
    buffer_->place_cursor(buffer_->end());
}

// Inserting invalidates the iterators in use, so the position is renewed after each piece:
// insert() returns the new one and insertChip() updates it by reference. A letter, a chip and a
// letter put into an empty buffer leave it at 1, 2 and 3.
void FileNameTokenField::insertFormat(Gtk::TextIter at, std::string_view format) {
    for (const auto& piece : FileNameTokenizer::split(format)) {
        if (piece.token) {
            insertChip(at, *piece.token);
        } else {
            at = buffer_->insert(at, piece.text);
        }
    }
}

void FileNameTokenField::insertChip(Gtk::TextIter& at, Tokens token) {
    // Made by the buffer: an anchor made on its own lacks its U+FFFC here.
    const int offset = at.get_offset();
    auto anchor = buffer_->create_child_anchor(at);
    g_object_set_data(G_OBJECT(anchor->gobj()), kTokenKey, GINT_TO_POINTER(static_cast<int>(token) + 1));
    // The offset outlasts the insertion where an iterator would not. A chip made at offset 3
    // covers 3 to 4, so the tag goes on that one character and the caller continues at 4.
    at = buffer_->get_iter_at_offset(offset + 1);
    // A chip stands on the baseline; lowered by the font's descent it sits
    // level with the text around it.
    buffer_->apply_tag(chipTag_, buffer_->get_iter_at_offset(offset), at);

    auto* chip = Gtk::make_managed<Gtk::Label>(FileNameTokenizer::localizedName(token));
    chip->add_css_class("file-name-token");
    chip->set_name(std::string(FileNameTokenizer::rawValue(token)));
    chip->set_tooltip_text(std::string(FileNameTokenizer::rawValue(token)));

    auto drag = Gtk::DragSource::create();
    drag->set_actions(Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    // Builds the content when the drag starts, from the token alone, so a dragged chip carries the
    // same two forms as a copied one.
    drag->signal_prepare().connect(
        [token](double, double) { return contentFor(FileNameTokenizer::rawValue(token)); }, false);
    drag->signal_drag_begin().connect([drag, chip](const Glib::RefPtr<Gdk::Drag>&) {
        drag->set_icon(Gtk::WidgetPaintable::create(*chip), 0, 0);
    });
    // The anchor lives as long as its chip does; deleted, it is left alone.
    GtkTextChildAnchor* place = anchor->gobj();
    drag->signal_drag_end().connect([this, place, token](const Glib::RefPtr<Gdk::Drag>&, bool deleteData) {
        ZRLog("Written " + std::string(FileNameTokenizer::rawValue(token)) + " as " + kTokenType +
              (deleteData ? " - moved" : " - copied"));
        // The data is to be deleted only when the drag ended as a move. The chip may have been
        // removed while the drag was under way, and then its anchor no longer has a place in the
        // buffer.
        if (!deleteData || gtk_text_child_anchor_get_deleted(place)) {
            return;
        }
        // The place is looked up by the anchor, not by a remembered offset, because a drop in this
        // same field has already inserted the new chip. A chip at 5 dropped at 2 now stands at 6,
        // and that is the one character to delete.
        GtkTextIter start;
        gtk_text_buffer_get_iter_at_child_anchor(buffer_->gobj(), &start, place);
        GtkTextIter end = start;
        gtk_text_iter_forward_char(&end);
        gtk_text_buffer_delete(buffer_->gobj(), &start, &end);
    });
    chip->add_controller(drag);
    // From here the label belongs to the view at that anchor: deleting the anchor's character, by
    // Backspace, a cut or setFormat(), takes the chip away with it.
    view_.add_child_at_anchor(*chip, anchor);
}

// Covers start up to but not including end, one buffer character at a time. A chip is one step but
// adds its whole raw value, so the result may be longer than the selection; other characters are
// added as UTF-8.
std::string FileNameTokenField::formatBetween(const Gtk::TextIter& start, const Gtk::TextIter& end) const {
    std::string format;
    for (auto at = start; at < end; ++at) {
        if (auto token = tokenOf(at.get_child_anchor())) {
            format += FileNameTokenizer::rawValue(*token);
        } else {
            // A bare U+FFFC is kept as it is.
            format += Glib::ustring(1, at.get_char()).raw();
        }
    }
    return format;
}

std::string FileNameTokenField::format() const {
    return formatBetween(buffer_->begin(), buffer_->end());
}

// In text order, with a token that was used twice listed twice.
std::vector<FileNameTokenizer::Tokens> FileNameTokenField::tokens() const {
    std::vector<Tokens> found;
    for (auto at = buffer_->begin(); !at.is_end(); ++at) {
        if (auto token = tokenOf(at.get_child_anchor())) {
            found.push_back(*token);
        }
    }
    return found;
}

bool FileNameTokenField::isEditing() const {
    return editing_ || view_.has_focus();
}

// Choosing from the insert menu takes the focus away but leaves editing_ set, so the token still
// goes to the cursor and the focus is handed back. When the field is not being edited the chip is
// added at the end and the focus stays where it is.
void FileNameTokenField::insertToken(Tokens token) {
    if (isEditing()) {
        insertTokenAtCursor(token);
        view_.grab_focus();
    } else {
        auto end = buffer_->end();
        insertChip(end, token);
    }
}

void FileNameTokenField::insertTokenAtCursor(Tokens token) {
    buffer_->erase_selection();
    // Read after the selection is erased, since erasing moves the cursor and invalidates earlier
    // iterators. insertChip() leaves the iterator just behind the chip, and the cursor follows it
    // there.
    auto at = buffer_->get_insert()->get_iter();
    insertChip(at, token);
    buffer_->place_cursor(at);
}

// Offers the same text in two forms. The field's own type tells paste() that chips can be made of
// it; the plain string serves other programs, and also this field's drop target, which accepts
// strings.
Glib::RefPtr<Gdk::ContentProvider> FileNameTokenField::contentFor(std::string_view format) {
    const std::string text(format);
    auto bytes = Glib::Bytes::create(text.data(), text.size());
    Glib::Value<Glib::ustring> value;
    value.init(Glib::Value<Glib::ustring>::value_type());
    value.set(text);
    std::vector<Glib::RefPtr<Gdk::ContentProvider>> providers{Gdk::ContentProvider::create(kTokenType, bytes),
                                                              Gdk::ContentProvider::create(value)};
    return Gdk::ContentProvider::create(providers);
}

bool FileNameTokenField::dropText(const std::string& text, double x, double y) {
    int bx = 0;
    int by = 0;
    // The drop comes in widget coordinates. The buffer's coordinates also count how far the text
    // is scrolled, so the point is converted before the character under it is looked up.
    view_.window_to_buffer_coords(Gtk::TextWindowType::WIDGET, static_cast<int>(x), static_cast<int>(y), bx,
                                  by);
    Gtk::TextIter at;
    // No character lies at the point, as with a drop behind the last one: the text goes to the
    // end.
    if (!view_.get_iter_at_location(at, bx, by)) {
        at = buffer_->end();
    }
    insertFormat(at, oneLine(text));
    return true;
}

// Raw values found in the text turn into chips on the way in. The buffer's insert mark has right
// gravity, so the cursor ends up behind the new text without being placed.
void FileNameTokenField::insertTextAtCursor(const std::string& text) {
    buffer_->erase_selection();
    insertFormat(buffer_->get_insert()->get_iter(), oneLine(text));
}

void FileNameTokenField::copySelection(bool cut) {
    Gtk::TextIter start;
    Gtk::TextIter end;
    // With nothing selected the clipboard keeps what it had.
    if (!buffer_->get_selection_bounds(start, end)) {
        return;
    }
    // The text is read out before a cut erases it; the other way round nothing would be left to
    // copy.
    view_.get_clipboard()->set_content(contentFor(formatBetween(start, end)));
    if (cut) {
        buffer_->erase(start, end);
    }
}

// Reads in two asynchronous stages: the clipboard hands over a stream, and the stream is then
// collected in memory. A failure in either stage inserts nothing and reports nothing.
void FileNameTokenField::paste() {
    auto clipboard = view_.get_clipboard();
    struct Read {
        FileNameTokenField* field;
        std::weak_ptr<int> alive;  // the field may go while the clipboard is read
    };
    // Travels as a bare pointer through the C callback, which puts it straight back into a
    // unique_ptr. It is thus freed on each way out, or handed on to the second stage.
    auto* read = new Read{this, alive_};
    const char* types[] = {kTokenType, nullptr};
    gdk_clipboard_read_async(
        clipboard->gobj(), types, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Read> read(static_cast<Read*>(data));
            GInputStream* stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
            if (!stream) {
                return;
            }
            GOutputStream* memory = g_memory_output_stream_new_resizable();
            struct Splice {
                std::unique_ptr<Read> read;
            };
            auto* splice = new Splice{std::move(read)};
            g_output_stream_splice_async(
                memory, stream,
                static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                      G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                G_PRIORITY_DEFAULT, nullptr,
                [](GObject* target, GAsyncResult* done, gpointer data) {
                    std::unique_ptr<Splice> splice(static_cast<Splice*>(data));
                    const gssize length =
                        g_output_stream_splice_finish(G_OUTPUT_STREAM(target), done, nullptr);
                    auto* memory = G_MEMORY_OUTPUT_STREAM(target);
                    // A length of -1 means the read failed. The weak pointer is tested before the
                    // field's pointer is used, since the field may have been destroyed in the
                    // meantime.
                    if (length >= 0 && !splice->read->alive.expired()) {
                        // The collected bytes carry no terminating zero, so their size is passed
                        // along.
                        splice->read->field->insertTextAtCursor(
                            std::string(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                                        g_memory_output_stream_get_data_size(memory)));
                    }
                    g_object_unref(target);
                },
                splice);
            // The running splice holds its own reference to the stream, so this one can go now.
            // The memory stream's is kept until the data has been read out of it.
            g_object_unref(stream);
        },
        read);
}

// Without a shouldEndEditing_ callback the editing ends at once. An accepted Return clears the
// flag but leaves the focus in the view, so isEditing() stays true until the focus goes. A refusal
// leaves editing_ set.
void FileNameTokenField::endEditing() {
    if (!shouldEndEditing_ || shouldEndEditing_()) {
        editing_ = false;
        return;
    }
    // Refused: the caret stays in the field (after the focus change under way).
    DispatchQueue::main().async(std::weak_ptr<int>(alive_), [this](int&) {
        refocusing_ = true;
        view_.grab_focus();
        refocusing_ = false;
    });
}
