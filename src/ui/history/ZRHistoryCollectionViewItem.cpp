/*
 * Fills one history cell from the entry it is given and turns clicks and menu choices into calls
 * on the grid and the shared controllers. setRepresentedObject() is the way in: it moves the
 * preview use from the old entry to the new one, then refreshes texts and picture. The picture can
 * come later, when the cell is mapped or the entry's texture has loaded; both lead to
 * showPreview(). Selection belongs to the grid: toggleSelection() works out a new set and hands it
 * over, while setSelected() only changes how the cell looks.
 */
#include "ui/history/ZRHistoryCollectionViewItem.h"

#include <gdk/gdk.h>
#include <gdkmm/clipboard.h>
#include <glib.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/tooltip.h>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "ui/history/ZRHistoryWindowController.h"
#include "ui/util/ZRDownloadTitleTextField.h"
#include "ui/util/ZRThumbnailImageView.h"

namespace {

// Only hours and minutes are shown, so the milliseconds are cut off: 1500 becomes 1 second. GLib
// returns null for a time it cannot represent, which gives an empty string here, and detailsLine()
// then leaves the date out.
std::string shortDateAndTime(ZRCompletedDownload::Date date) {
    const auto milliseconds = ZRCompletedDownloadDetail::millisecondsSinceEpoch(date);
    GDateTime* utc = g_date_time_new_from_unix_utc(milliseconds / 1000);
    if (!utc) {
        return {};
    }
    GDateTime* local = g_date_time_to_local(utc);
    gchar* text = local ? g_date_time_format(local, "%x %R") : nullptr;
    std::string result = text ? text : "";
    g_free(text);
    if (local) {
        g_date_time_unref(local);
    }
    g_date_time_unref(utc);
    return result;
}

std::optional<URL> pageURL(const ZRCompletedDownload& entry) {
    const auto& text = entry.originalWebSiteURLString();
    return text ? URL::fromString(*text) : std::nullopt;
}

}  // namespace

// ---- Selection view ----

ZRHistoryCollectionViewItem::SelectionView::SelectionView(BaseObjectType* object,
                                                          const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::DrawingArea(object) {
    set_draw_func(
        [this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) { draw(cr, width, height); });
    click_ = Gtk::GestureClick::create();
    click_->set_button(GDK_BUTTON_PRIMARY);
    click_->signal_pressed().connect([this](int, double, double) {
        // The grid keeps the keyboard focus, so that its keys reach it.
        if (auto* scrollView = get_ancestor(Gtk::ScrolledWindow::get_type())) {
            if (auto* child = dynamic_cast<Gtk::ScrolledWindow*>(scrollView)->get_child()) {
                child->grab_focus();
            }
        }
        // The modifiers are read inside the handler, since the gesture has a current event only
        // while it handles one.
        if (action) {
            action(click_->get_current_event_state());
        }
    });
    add_controller(click_);
}

void ZRHistoryCollectionViewItem::SelectionView::setSelected(bool selected) {
    isSelected_ = selected;
    queue_draw();
}

void ZRHistoryCollectionViewItem::SelectionView::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width,
                                                      int height) const {
    if (!isSelected_ || width <= 0 || height <= 0) {
        return;
    }
    // Inside the bounds: the path runs half a line in from the edge.
    const double inset = kLineWidth / 2;
    const double x = inset, y = inset, w = width - kLineWidth, h = height - kLineWidth;
    // The radius is that of the line's middle, 9 - 1.5 = 7.5, so the outer edge keeps
    // kCornerRadius. In a small cell half a side limits it: at 10 by 10, w is 7 and r is 3.5.
    const double r = std::max(0.0, std::min({kCornerRadius - inset, w / 2, h / 2}));
    // Cairo joins each arc to the end of the one before with a straight line, which draws the
    // sides. The new sub-path keeps a line from being drawn to the start of the first arc.
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
    cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
    cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
    cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
    // The first colour name that is found wins; the blue set here remains when neither is.
    GdkRGBA accent{0.21, 0.52, 0.89, 1};
    auto* context = gtk_widget_get_style_context(const_cast<GtkWidget*>(GTK_WIDGET(gobj())));
    gtk_style_context_lookup_color(context, "accent_bg_color", &accent) ||
        gtk_style_context_lookup_color(context, "theme_selected_bg_color", &accent);
    cr->set_source_rgba(accent.red, accent.green, accent.blue, accent.alpha);
    cr->set_line_width(kLineWidth);
    cr->stroke();
}

// ---- Item ----

ZRHistoryCollectionViewItem::ZRHistoryCollectionViewItem() : ZRNibController(kNibName) {
    _view = &outlet<Gtk::Overlay>("view");
    _titleLabel = &ZRNib::derivedOutlet<ZRDownloadTitleTextField>(builder(), "titleLabel");
    _hostLabel = &outlet<Gtk::Label>("hostLabel");
    _thumbnailImageView = &ZRNib::derivedOutlet<ZRThumbnailImageView>(builder(), "thumbnailImageView");
    _selectionView = &ZRNib::derivedOutlet<SelectionView>(builder(), "selectionView");
    _actionsButton = &outlet<Gtk::MenuButton>("actionsButton");
    _view->reference();

    _selectionView->action = [this](Gdk::ModifierType modifiers) {
        toggleSelection((modifiers & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK,
                        (modifiers & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK);
    };

    // Menu entries reach these with the group's prefix, such as item.remove. The handlers look up
    // the entry when they run, so the group is built once and stays right when the cell is reused.
    actions_ = Gio::SimpleActionGroup::create();
    actions_->add_action("copy-download-url", [this] { copyDownloadURL(); });
    actions_->add_action("open-in-browser", [this] { openInBrowser(); });
    actions_->add_action("redownload", [this] { redownload(); });
    actions_->add_action("remove", [this] { remove(); });
    actions_->add_action("show-in-finder", [this] { showInFinder(); });
    _view->insert_action_group("item", actions_);

    // Binding may come before the cell is on screen, when showPreview() sets no picture; mapping
    // is the moment to try again.
    _view->signal_map().connect([this] { showPreview(); });
    // Asked for when the pointer rests: setting a tooltip's text asks the
    // display where the pointer is, which a grid cannot afford on each bind.
    _view->set_has_tooltip(true);
    _view->signal_query_tooltip().connect(
        [this](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
            const auto* shown = entry();
            if (!shown || shown->title().empty()) {
                return false;
            }
            tooltip->set_text(shown->title());
            return true;
        },
        false);
}

ZRHistoryCollectionViewItem::~ZRHistoryCollectionViewItem() {
    // The signal goes first, so that nothing done below can call showPreview() on an item being
    // destroyed.
    textureLoaded_.disconnect();
    if (representedObject_) {
        representedObject_->endShowingPreview();
    }
    if (auto* popover = _actionsButton->get_popover()) {
        popover->popdown();
    }
    // Gives back the reference the constructor took, which kept _view valid even while no grid
    // held it.
    _view->unreference();
}

// Each beginShowingPreview() is matched by one endShowingPreview(), here or in the destructor.
// Setting the same object again returns at once, which keeps the pair balanced but refreshes no
// text either. Null empties the cell.
void ZRHistoryCollectionViewItem::setRepresentedObject(Glib::RefPtr<ZRCompletedDownloadObject> object) {
    if (representedObject_ == object) {
        return;
    }
    textureLoaded_.disconnect();
    if (representedObject_) {
        representedObject_->endShowingPreview();
    }
    representedObject_ = std::move(object);
    if (representedObject_) {
        representedObject_->beginShowingPreview();
        textureLoaded_ = representedObject_->signalPreviewTextureLoaded().connect([this] { showPreview(); });
    }
    _updateUI();
}

void ZRHistoryCollectionViewItem::showPreview() {
    // GTK maps the cells on screen only: the others read no picture.
    auto texture = representedObject_ && _view->get_mapped() ? representedObject_->previewTexture()
                                                             : Glib::RefPtr<Gdk::Texture>();
    // An unchanged picture is not set again. A null texture differs from a shown one and so clears
    // it.
    if (texture != _thumbnailImageView->image()) {
        _thumbnailImageView->setImage(texture);
    }
}

void ZRHistoryCollectionViewItem::prepareForReuse() {
    // An open menu would outlast the entry it was opened for, and its actions would then find no
    // entry or another one.
    if (auto* popover = _actionsButton->get_popover()) {
        popover->popdown();
    }
    setRepresentedObject(nullptr);
    setSelected(false);
    collectionView_ = nullptr;
}

// The pointer leads into representedObject_, so it must not be kept past a setRepresentedObject()
// call.
const ZRCompletedDownload* ZRHistoryCollectionViewItem::entry() const {
    return representedObject_ ? &representedObject_->entry() : nullptr;
}

void ZRHistoryCollectionViewItem::_updateUI() {
    const auto* shown = entry();
    // Comes before the null test, so that an emptied cell drops its picture. The labels keep their
    // old text until the next entry replaces it.
    showPreview();
    if (!shown) {
        return;
    }
    _titleLabel->set_text(shown->title().empty() ? Localized("Untitled") : shown->title());
    _hostLabel->set_text(representedObject_->detailsLine());
}

void ZRHistoryCollectionViewItem::setSelected(bool selected) {
    isSelected_ = selected;
    _selectionView->setSelected(selected);
    if (selected) {
        _view->add_css_class("selected");
    } else {
        _view->remove_css_class("selected");
    }
}

std::optional<std::string> ZRHistoryCollectionViewItem::host(const ZRCompletedDownload& entry) {
    std::optional<URL> page = entry.refererURL();
    if (!page) {
        page = URL::fromString(entry.originalWebSiteURLString().value_or(""));
    }
    if (!page) {
        return std::nullopt;
    }
    auto name = page->host();
    if (!name || name->empty()) {
        return std::nullopt;
    }
    return name;
}

// Missing parts are left out along with their separator: without a host, an entry of 1920 by 1080
// gives the date, one bullet and 1920x1080. A size with a side below 1 is not shown.
std::string ZRHistoryCollectionViewItem::detailsLine(const ZRCompletedDownload& entry) {
    std::vector<std::string> parts;
    if (auto date = shortDateAndTime(entry.date()); !date.empty()) {
        parts.push_back(std::move(date));
    }
    if (auto name = host(entry)) {
        parts.push_back(std::move(*name));
    }
    if (entry.width() >= 1 && entry.height() >= 1) {
        parts.push_back(std::to_string(entry.width()) + "x" + std::to_string(entry.height()));
    }
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty()) {
            line += kDetailsSeparator;
        }
        line += part;
    }
    return line;
}

void ZRHistoryCollectionViewItem::copyDownloadURL() {
    const auto* shown = entry();
    if (!shown || !shown->originalWebSiteURLString()) {
        return;
    }
    // The stored text is copied unparsed, so an address that URL::fromString() refuses can be
    // copied too.
    _view->get_clipboard()->set_text(*shown->originalWebSiteURLString());
    ZRSystemNotificationCenter::shared().showNotification(ZRSystemNotification::confirmation(
        Localized("Copied"), std::nullopt, ZRSystemNotification::uniqueIdentifier()));
}

void ZRHistoryCollectionViewItem::openInBrowser() {
    const auto* shown = entry();
    if (!shown) {
        return;
    }
    // Imported histories are outside input: only web pages go to the browser.
    const auto page = pageURL(*shown);
    if (!page || (page->scheme() != "http" && page->scheme() != "https")) {
        return;
    }
    ZRWorkspace::shared().openURL(*page);
}

void ZRHistoryCollectionViewItem::redownload() {
    const auto* shown = entry();
    if (!shown) {
        return;
    }
    const auto page = pageURL(*shown);
    // An address that is missing, does not parse or has a scheme that cannot be downloaded ends
    // here without a message.
    if (!page || !ZRPathUtilities::isDownloadableScheme(*page)) {
        return;
    }
    ZRDownloadsController::shared().processLinks({*page}, std::nullopt,
                                                 ZRDownloader::PostProcessingOption::defaultPreference);
}

void ZRHistoryCollectionViewItem::remove() {
    if (const auto* shown = entry()) {
        ZRCompletedDownloadsController::shared().removeCompletedDownload(*shown);
    }
}

void ZRHistoryCollectionViewItem::showInFinder() {
    const auto* shown = entry();
    if (!shown) {
        return;
    }
    if (const auto file = shown->firstFileURL(); file && file->isFileURL()) {
        std::error_code error;
        // The error_code overload does not throw: a path that cannot be examined gets the
        // notification below, as do an entry with no file and an address that is no file URL.
        if (std::filesystem::exists(file->fileSystemPath(), error)) {
            ZRWorkspace::shared().activateFileViewerSelectingURLs({*file});
            return;
        }
    }
    ZRSystemNotificationCenter::shared().showNotification(
        ZRSystemNotification::iconMessage("dialog-warning-symbolic", Localized("File not found."),
                                          std::nullopt, ZRSystemNotification::uniqueIdentifier()));
}

// Ctrl wins when both keys are held. The grid's set is copied, changed and handed back whole, so
// the grid gets one new selection per click.
void ZRHistoryCollectionViewItem::toggleSelection(bool commandHeld, bool shiftHeld) {
    auto* grid = collectionView_;
    if (!grid || !representedObject_) {
        return;
    }
    const std::int64_t identifier = representedObject_->identifier();
    auto selection = grid->selection();
    if (commandHeld) {
        if (!selection.erase(identifier)) {
            selection.insert(identifier);
        }
        grid->setAnchor(identifier);
    } else if (shiftHeld) {
        const auto anchor = grid->anchor();
        const auto from = anchor ? grid->indexOf(*anchor) : std::nullopt;
        const auto to = grid->indexOf(identifier);
        // There may be no anchor, or the grid may have no index for it; the click then only adds
        // this item and makes it the anchor.
        if (!from || !to) {
            selection.insert(identifier);
            grid->setAnchor(identifier);
        } else {
            // Works in both directions: with the anchor at 5 and a click at 2, items 2 to 5 are
            // added. What was selected stays, and the anchor does not move, so the next Shift
            // click measures from 5 again.
            for (std::size_t index = std::min(*from, *to); index <= std::max(*from, *to); ++index) {
                if (auto object = grid->entryAt(index)) {
                    selection.insert(object->identifier());
                }
            }
        }
    } else {
        selection = {identifier};
        grid->setAnchor(identifier);
    }
    grid->setSelection(std::move(selection));
}
