/*
 * Builds the widgets of a result row: picture, text and buttons. The row hands one shared result
 * to its three parts, and a null result clears them so that the row can be reused. Pictures arrive
 * later by notification, and each thumbnail compares the sender with its own result. The add
 * button reaches the name beside it through their common parent, so both must stay children of the
 * same box.
 */
#include "ui/search/ZRSearchResultCells.h"

#include <gdkmm/texture.h>
#include <glibmm/bytes.h>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRSearchEngine.h"
#include "VarquineCore/VQAnalytics.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRTime.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "ui/main_window/ZRDragOperationProcessor.h"
#include "ui/util/ZRThumbnailImageView.h"

namespace {

// Gives an empty reference for missing, empty or undecodable data, so callers can pass the outcome
// straight to the image view. The bytes are copied, so the texture does not depend on the vector.
Glib::RefPtr<Gdk::Texture> texture(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes || bytes->empty()) {
        return {};
    }
    try {
        return Gdk::Texture::create_from_bytes(Glib::Bytes::create(bytes->data(), bytes->size()));
    } catch (const Glib::Error& error) {
        ZRLog(std::string("A preview image of a search result could not be read: ") + error.what());
        return {};
    }
}

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);
}

}  // namespace

// ---- Thumbnail ----

ZRSearchResultThumbnailCellView::ZRSearchResultThumbnailCellView()
    : thumbnailImageView_(Gtk::make_managed<ZRThumbnailImageView>()) {
    add_css_class("search-result-thumbnail");
    thumbnailImageView_->set_size_request(kWidth, kHeight);
    thumbnailImageView_->set_valign(Gtk::Align::CENTER);
    // Pointer events pass through the picture to what lies behind it, so a click there still
    // counts for the row.
    thumbnailImageView_->set_can_target(false);
    append(*thumbnailImageView_);
    // Every cell hears every result's picture and picks its own.
    observer_ = NotificationCenter::defaultCenter().addObserver(
        ZRSearchResult::kDidLoadPreviewImageNotification, nullptr,
        [this](const Notification& notification) { _updateImage(notification.object); });
}

ZRSearchResultThumbnailCellView::~ZRSearchResultThumbnailCellView() {
    // The observer's callback captures this cell, so it must be gone before the cell is.
    observer_.remove();
}

// Prefers the downloader over the search engine, the reverse of sourceLine: a result with both
// shows the downloader's name here and the engine's name in the text.
std::optional<std::string> ZRSearchResultThumbnailCellView::siteName(const ZRSearchResult& result) {
    if (result.downloaderClass) {
        return std::string(result.downloaderClass->downloaderName);
    }
    if (result.searchEngine) {
        return result.searchEngine->displayName();
    }
    return std::nullopt;
}

void ZRSearchResultThumbnailCellView::setObjectValue(std::shared_ptr<ZRSearchResult> result) {
    // Stored before loading starts, because _updateImage accepts a picture only for the result
    // held here.
    result_ = std::move(result);
    if (!result_) {
        thumbnailImageView_->setDownloaderName(std::nullopt);
        thumbnailImageView_->setImage({});
        return;
    }
    thumbnailImageView_->setDownloaderName(siteName(*result_));
    // Shows a picture that is already there, or clears the one left from the row's previous result
    // while the new one loads.
    thumbnailImageView_->setImage(texture(result_->previewImage()));
    result_->loadPreviewImage(result_);
}

void ZRSearchResultThumbnailCellView::_updateImage(const void* object) {
    // Only addresses are compared and the sender is not dereferenced. A cell that has moved on to
    // another result ignores the late picture.
    if (result_ && object == result_.get()) {
        thumbnailImageView_->setImage(texture(result_->previewImage()));
    }
}

// ---- Name ----

ZRSearchResultNameCellView::ZRSearchResultNameCellView() : Gtk::Box(Gtk::Orientation::VERTICAL, 2) {
    add_css_class("search-result-name");
    set_valign(Gtk::Align::CENTER);
    set_hexpand(true);
    for (auto* label : {&nameLabel_, &typeLabel_}) {
        label->set_xalign(0);
        label->set_ellipsize(Pango::EllipsizeMode::END);
        label->set_max_width_chars(36);
        append(*label);
    }
    // The name may wrap to two lines before it is cut with an ellipsis; the source line below it
    // stays on one.
    nameLabel_.set_lines(2);
    nameLabel_.set_wrap(true);
    nameLabel_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    typeLabel_.add_css_class("dim-label");
    typeLabel_.add_css_class("caption");
}

// Joins detail, source and duration with dashes. Detail "HD", source "Tube" and 65 seconds give
// "HD - Tube - " and the formatted time; without detail and with a duration of 0 only "Tube"
// remains.
std::string ZRSearchResultNameCellView::sourceLine(const ZRSearchResult& result) {
    std::string source;
    if (result.searchEngine) {
        source = result.searchEngine->displayName();
    } else if (result.downloaderClass) {
        source = std::string(result.downloaderClass->downloaderName);
    }
    std::string line = source;
    if (result.detailText) {
        line = *result.detailText + " - " + source;
    }
    if (result.duration > 0) {
        line += " - " + ZRTime::localizedTimeString(result.duration);
    }
    return line;
}

// Decides the bold title: a result is new unless its link is among the completed downloads or in
// the queue. Without a link there is nothing to compare, so it counts as new.
bool ZRSearchResultNameCellView::isNew(const ZRSearchResult& result) {
    if (!result.url) {
        return true;
    }
    if (ZRCompletedDownloadsController::shared().findDuplicity(
            *result.url, ZRCompletedDownloadsController::DuplicityLevel::url)) {
        return false;
    }
    for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
        if (downloader->url() == *result.url) {
            return false;
        }
    }
    return true;
}

void ZRSearchResultNameCellView::setNameBold(bool bold) {
    if (bold) {
        nameLabel_.add_css_class("heading");
    } else {
        nameLabel_.remove_css_class("heading");
    }
}

void ZRSearchResultNameCellView::setObjectValue(std::shared_ptr<ZRSearchResult> result) {
    if (!result) {
        nameLabel_.set_text("");
        typeLabel_.set_text("");
        setNameBold(false);
        return;
    }
    nameLabel_.set_text(result->title);
    typeLabel_.set_text(sourceLine(*result));
    // Worked out when the row is bound; a download added elsewhere changes the weight only at the
    // next binding.
    setNameBold(isNew(*result));
}

// ---- Actions ----

ZRSearchResultActionsCellView::ZRSearchResultActionsCellView() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4) {
    add_css_class("search-result-actions");
    set_valign(Gtk::Align::CENTER);
    addButton_.set_icon_name("list-add-symbolic");
    addButton_.set_tooltip_text(Localized("Download"));
    // The button shows only an icon, so a screen reader needs the name set explicitly.
    setAccessibleLabel(addButton_, Localized("Download"));
    openButton_.set_icon_name("web-browser-symbolic");
    openButton_.set_tooltip_text(Localized("Open in Browser"));
    setAccessibleLabel(openButton_, Localized("Open in Browser"));
    for (auto* button : {&addButton_, &openButton_}) {
        button->add_css_class("flat");
        button->add_css_class("circular");
        // A click leaves the keyboard focus where it was, for example in the search field.
        button->set_focus_on_click(false);
        append(*button);
    }
    addButton_.signal_clicked().connect([this] { addDownload(); });
    openButton_.signal_clicked().connect([this] { openInBrowser(); });
}

void ZRSearchResultActionsCellView::addDownload() {
    if (!result_ || !result_->url) {
        return;
    }
    VQAnalytics::reportEvent("lumora.top.downloads.or.search.add");
    ZRDragOperationProcessor().processURLs({*result_->url});
    // Looks among the widgets beside this one for the name of the same row and makes it plain at
    // once, without waiting for the row to be bound again. A widget without a parent skips the
    // loop.
    for (Gtk::Widget* sibling = get_parent() ? get_parent()->get_first_child() : nullptr; sibling;
         sibling = sibling->get_next_sibling()) {
        if (auto* name = dynamic_cast<ZRSearchResultNameCellView*>(sibling)) {
            name->setNameBold(false);
            break;
        }
    }
}

void ZRSearchResultActionsCellView::openInBrowser() {
    if (!result_ || !result_->url) {
        return;
    }
    const std::string scheme = result_->url->scheme();
    // Only web links go to the browser; a link with another scheme, such as file, is logged and
    // left unopened.
    if (scheme != "http" && scheme != "https") {
        ZRLog("Not opening a search result of scheme " + scheme + " in the browser");
        return;
    }
    ZRWorkspace::shared().openURL(*result_->url);
}

// ---- Row ----

ZRSearchResultRow::ZRSearchResultRow() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 10) {
    add_css_class("search-result-row");
    set_margin_top(4);
    set_margin_bottom(4);
    set_margin_start(4);
    set_margin_end(4);
    // The order of these calls is the order on screen, from the start of the row to its end.
    append(thumbnail);
    append(name);
    append(actions);
}

// Passing null empties all three parts; the list does this when it unbinds the row.
void ZRSearchResultRow::setObjectValue(const std::shared_ptr<ZRSearchResult>& result) {
    thumbnail.setObjectValue(result);
    name.setObjectValue(result);
    actions.setObjectValue(result);
}
