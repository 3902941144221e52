/*
 * Draws one row of the found-links list: an information cell with name, host and details, and a
 * cell with Add and Details buttons. The row hands the same item to both cells, which turn it into
 * text through ZRUGELinkTexts and act on it through the shared extraction window. Rows are reused,
 * so each new item has to replace what the former one left behind, and an action without an item
 * or window just beeps.
 */
#include "ui/guided_extraction/ZRUGELinkCells.h"

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <glib.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/grid.h>
#include <gtkmm/window.h>

#include "LumoraCore/ZRVideoQuality.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRRegex.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

namespace {

using Processor = ZRUGEResourceProcessor;

// GLib allocates the text, so it is copied and freed here. The callers test for a positive size
// first, as a negative one would wrap to a huge number in the cast.
std::string sizeText(std::int64_t bytes) {
    gchar* text = g_format_size(static_cast<guint64>(bytes));
    std::string value(text);
    g_free(text);
    return value;
}

// The format a path extension names, when it names a known one.
std::optional<ZRVideoQuality::Format> knownFormat(const URL& url) {
    const auto format = ZRVideoQuality::formatFromString(url.pathExtension());
    const int raw = static_cast<int>(format);
    // Raw values from 1 to 26 count as known formats; anything else makes the caller leave the
    // format out or call it unknown.
    if (raw < 1 || raw > 26) {
        return std::nullopt;
    }
    return format;
}

std::string nameOf(const Processor::DownloaderItem& item) {
    return item.customTitle().value_or(item.browserContext().title);
}

void beep(Gtk::Widget& widget) {
    widget.get_display()->beep();
}

// A cell's Add: the link goes to the queue with a banner and leaves the list.
void addToQueue(Gtk::Widget& cell, std::shared_ptr<Processor::DownloaderItem> item) {
    auto* window = ZRGuidedExtractionWindowController::existingShared();
    if (!item || !window) {
        beep(cell);
        return;
    }
    window->addLinkToDownloadQueue(item, true, true);
}

Gtk::Window* windowOf(Gtk::Widget& widget) {
    return dynamic_cast<Gtk::Window*>(widget.get_root());
}

}  // namespace

// Gives the label before the domain ending, with an optional .co skipped: example.com and
// example.co.uk both give example. The ending is not part of the result, so hosts that differ only
// there compare as equal.
std::optional<std::string> ZRUGELinkTexts::registrableName(const std::optional<std::string>& host) {
    if (!host) {
        return std::nullopt;
    }
    // Compiled on first use, then kept for the life of the process.
    static const ZRRegex* pattern =
        new ZRRegex(R"((?P<HOST>\w+)(\.co)?\.(\w{2,})$)", ZRRegex::caseInsensitive);
    return pattern->value("HOST", *host);
}

ZRUGELinkTexts ZRUGELinkTexts::forItem(const DownloaderItem& item) {
    ZRUGELinkTexts texts;
    texts.name = nameOf(item);
    // Null here means that the link is not a direct download; its details are then just the
    // downloader's name, or empty without one.
    const auto* direct = dynamic_cast<const Processor::DirectDownloadItem*>(&item);
    if (!direct) {
        texts.details = item.downloader() ? item.downloader()->downloaderName() : std::string();
    } else {
        // A direct link is named after its file instead of its page's title, unless the user has
        // renamed it.
        texts.name = item.customTitle().value_or(item.url().lastPathComponent());
        const bool playlist = dynamic_cast<const Processor::HLSDownloadItem*>(&item) != nullptr;
        texts.details = Localized(playlist ? "HLS Stream" : "Direct Downloader");
        // Estimates of ten bytes or less are left out of the line, so the details then go straight
        // from the kind to the format.
        if (direct->estimatedSize() > 10) {
            texts.details += " \u2022 " + sizeText(direct->estimatedSize());
        }
        if (const auto format = knownFormat(item.url())) {
            texts.details += " \u2022 " + ZRVideoQuality::stringValue(*format);
        }
    }
    if (texts.name.empty()) {
        // Found before its page had a title: the file's name says more than nothing.
        texts.name = item.url().lastPathComponent();
    }
    const auto linkHost = item.url().host();
    const auto pageHost = item.browserContext().refererURL.host();
    // A link without a host shows the host of its page, and an empty text if that has none either.
    texts.host = linkHost ? *linkHost : pageHost.value_or("");
    if (direct) {
        texts.bold = true;
    } else {
        // Other links stand out only when their site's name differs from the page's. Two absent
        // names compare as equal and give a plain row.
        texts.bold = registrableName(linkHost) != registrableName(pageHost);
    }
    return texts;
}

ZRUGELinkTexts::Details ZRUGELinkTexts::detailsForItem(const DownloaderItem& item) {
    Details details;
    details.name = nameOf(item);
    details.link = item.url().absoluteString();
    details.referer = item.browserContext().refererURL.absoluteString();
    const auto* direct = dynamic_cast<const Processor::DirectDownloadItem*>(&item);
    // A direct link without an estimated size takes the other branch as well, so its format line
    // is built from the downloader's name instead of the file extension.
    if (direct && direct->estimatedSize() >= 1) {
        details.size = sizeText(direct->estimatedSize());
        const auto format = knownFormat(item.url());
        details.format = format ? ZRVideoQuality::stringValue(*format) : Localized("Unknown Format");
    } else {
        details.size = "n/a";
        details.format =
            LocalizedFormat("%@ Download", {item.downloader() ? item.downloader()->downloaderName() : ""});
    }
    return details;
}

// ---- Information cell ----

ZRUGEDownloadInfoCellView::ZRUGEDownloadInfoCellView() : Gtk::Box(Gtk::Orientation::VERTICAL, 2) {
    add_css_class("uge-link-info");
    set_hexpand(true);
    for (Gtk::Label* label : {&nameField_, &hostField_, &additionalInfoField_}) {
        label->set_xalign(0);
        label->set_ellipsize(Pango::EllipsizeMode::END);
        append(*label);
    }
    nameField_.add_css_class("uge-link-name");
    hostField_.add_css_class("dim-label");
    hostField_.add_css_class("caption");
    additionalInfoField_.add_css_class("dim-label");
    additionalInfoField_.add_css_class("caption");

    auto actions = Gio::SimpleActionGroup::create();
    actions->add_action("add", [this] { _addToQueue(); });
    actions->add_action("rename", [this] { _rename(); });
    actions->add_action("remove", [this] { _remove(); });
    // The menu entries below find these actions through the prefix "cell", so the group name and
    // the entries must change together.
    insert_action_group("cell", actions);
    auto menu = Gio::Menu::create();
    auto main = Gio::Menu::create();
    main->append(Localized("Add to Queue"), "cell.add");
    main->append(Localized("Rename..."), "cell.rename");
    menu->append_section(main);
    auto removal = Gio::Menu::create();
    removal->append(Localized("Remove"), "cell.remove");
    menu->append_section(removal);
    menu_.set_menu_model(menu);
    menu_.set_has_arrow(false);
    // A popover parented by hand is not released with its parent, so the destructor has to
    // unparent it.
    menu_.set_parent(*this);

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_SECONDARY);
    click->signal_pressed().connect([this](int, double x, double y) {
        // The menu points at the one-pixel spot that was clicked, while the keyboard route in
        // showContextMenu() points at the whole cell.
        menu_.set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
        menu_.popup();
    });
    add_controller(click);
}

ZRUGEDownloadInfoCellView::~ZRUGEDownloadInfoCellView() {
    menu_.unparent();
}

void ZRUGEDownloadInfoCellView::showContextMenu() {
    menu_.set_pointing_to(Gdk::Rectangle(0, 0, get_width(), get_height()));
    menu_.popup();
}

void ZRUGEDownloadInfoCellView::setObjectValue(std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem> item) {
    item_ = std::move(item);
    // Without an item the old texts stay in the labels, but item_ is already empty, so the menu's
    // actions beep instead of touching the former link.
    if (!item_) {
        return;
    }
    const auto texts = ZRUGELinkTexts::forItem(*item_);
    nameField_.set_text(texts.name);
    hostField_.set_text(texts.host);
    additionalInfoField_.set_text(texts.details);
    if (texts.bold) {
        nameField_.add_css_class("heading");
    } else {
        // A reused cell may still be bold from its last item, so the class is removed explicitly.
        nameField_.remove_css_class("heading");
    }
    set_tooltip_text(item_->url().absoluteString());
}

void ZRUGEDownloadInfoCellView::_addToQueue() {
    addToQueue(*this, item_);
}

void ZRUGEDownloadInfoCellView::_remove() {
    auto* window = ZRGuidedExtractionWindowController::existingShared();
    if (!item_ || !window) {
        beep(*this);
        return;
    }
    window->_removeLinksFromTableView({item_});
}

void ZRUGEDownloadInfoCellView::_rename() {
    if (!item_) {
        beep(*this);
        return;
    }
    ZRAlert alert;
    alert.setMessageText(Localized("Enter new name:"));
    alert.addButton(Localized("Rename"));
    alert.addButton(Localized("Cancel"));
    // The link may leave the list while the sheet is open, so the sheet must not keep it alive.
    // The callback does not capture this either, as the cell may by then show another link or be
    // gone.
    std::weak_ptr<ZRUGEResourceProcessor::DownloaderItem> weakItem = item_;
    alert.beginSheetModal(nameOf(*item_), false, windowOf(*this),
                          [weakItem](std::optional<std::string> text) {
                              auto item = weakItem.lock();
                              // No text or an empty one leaves the title as it was.
                              if (!item || !text || text->empty()) {
                                  return;
                              }
                              item->setCustomTitle(*text);
                              // Looked up again when the answer comes, since the window may have
                              // closed meanwhile. The new title is kept on the item either way.
                              if (auto* window = ZRGuidedExtractionWindowController::existingShared()) {
                                  window->linkDidChange(*item);
                              }
                          });
}

// ---- Actions cell ----

ZRUGEDownloadActionsCellView::ZRUGEDownloadActionsCellView() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 2) {
    add_css_class("uge-link-actions");
    set_valign(Gtk::Align::CENTER);
    addButton_.set_icon_name("list-add-symbolic");
    addButton_.set_tooltip_text(Localized("Add to Queue"));
    detailsButton_.set_icon_name("dialog-information-symbolic");
    detailsButton_.set_tooltip_text(Localized("Details"));
    for (Gtk::Button* button : {&addButton_, &detailsButton_}) {
        button->add_css_class("flat");
        button->add_css_class("circular");
        append(*button);
    }
    addButton_.signal_clicked().connect([this] { addLink(); });
    detailsButton_.signal_clicked().connect([this] { showDetails(); });
}

ZRUGEDownloadActionsCellView::~ZRUGEDownloadActionsCellView() {
    // The popover exists only once details were shown, and it must leave the button before the
    // button is destroyed.
    if (_popover) {
        _popover->unparent();
    }
}

void ZRUGEDownloadActionsCellView::setObjectValue(
    std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem> item) {
    item_ = std::move(item);
    // Open details describe the former item, so they are closed when the row is given another one.
    if (_popover) {
        _popover->popdown();
    }
}

void ZRUGEDownloadActionsCellView::addLink() {
    addToQueue(*this, item_);
}

void ZRUGEDownloadActionsCellView::showDetails() {
    // A second press on the button closes the details, before the test for an item, so closing
    // works without one.
    if (_popover && _popover->get_visible()) {
        _popover->popdown();
        return;
    }
    if (!item_) {
        beep(*this);
        return;
    }
    // Created on first use and kept for later presses; only its content is rebuilt each time.
    if (!_popover) {
        _popover = std::make_unique<Gtk::Popover>();
        _popover->set_autohide(true);
        _popover->set_parent(detailsButton_);
        _popover->set_position(Gtk::PositionType::RIGHT);
    }
    const auto details = ZRUGELinkTexts::detailsForItem(*item_);
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->add_css_class("uge-link-details");
    grid->set_row_spacing(6);
    grid->set_column_spacing(12);
    int row = 0;
    // Adds one title and value pair and advances row, so the order of the calls below is the order
    // on screen. Values are selectable for copying and may break inside a word, which long links
    // need to fit 48 characters.
    const auto line = [&](const std::string& title, const std::string& value, const char* name) {
        auto* key = Gtk::make_managed<Gtk::Label>(title);
        key->set_xalign(1);
        key->add_css_class("dim-label");
        auto* text = Gtk::make_managed<Gtk::Label>(value);
        text->set_xalign(0);
        text->set_selectable(true);
        text->set_wrap(true);
        text->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        text->set_max_width_chars(48);
        text->set_name(name);
        grid->attach(*key, 0, row);
        grid->attach(*text, 1, row);
        ++row;
    };
    line(Localized("Name:"), details.name, "nameLabel");
    line(Localized("Link:"), details.link, "linkLabel");
    line(Localized("Page:"), details.referer, "refererLinkLabel");
    line(Localized("Size:"), details.size, "sizeLabel");
    line(Localized("Format:"), details.format, "formatLabel");
    // Replaces the grid of the previous showing, which is managed and goes with its removal.
    _popover->set_child(*grid);
    _popover->popup();
}

// ---- Row ----

ZRUGELinkRow::ZRUGELinkRow() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6) {
    add_css_class("uge-link-row");
    append(info_);
    append(actions_);
    auto keys = Gtk::EventControllerKey::create();
    // The final false connects this ahead of the default handler. The Menu key and Shift+F10 open
    // the menu that a secondary click opens; returning false for other keys lets them travel on.
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
            if (key == GDK_KEY_Menu || (shift && key == GDK_KEY_F10)) {
                info_.showContextMenu();
                return true;
            }
            return false;
        },
        false);
    add_controller(keys);
}

// Both cells must get the same item, or the buttons would act on a different link from the one
// shown. Null empties both.
void ZRUGELinkRow::setObjectValue(const std::shared_ptr<ZRUGEResourceProcessor::DownloaderItem>& item) {
    info_.setObjectValue(item);
    actions_.setObjectValue(item);
}
