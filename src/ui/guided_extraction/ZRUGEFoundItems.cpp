/*
 * Collects the links, subtitle tracks and images found on pages and refuses a URL that the list
 * for its kind already has. Links live in a list store, wrapped in ZRUGELinkObject, and a filter
 * model over that store yields the rows on screen; subtitles and images are plain vectors. file()
 * sorts an item into its list, while isListed() asks across the lists and also looks inside listed
 * playlists. The filter calls back into this object through a raw pointer and reads the current
 * query, so the query must be set before the filter is told of a change.
 */
#include "ui/guided_extraction/ZRUGEFoundItems.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "ZRCore/ZRString.h"
#include "ui/guided_extraction/URL+Comparison.h"

namespace {

// Case folding goes further than lowercasing: "Straße" and "STRASSE" fold to the same text. GLib
// allocates the result, so it is copied and then freed here.
std::string folded(const std::string& text) {
    gchar* result = g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size()));
    std::string value(result ? result : "");
    g_free(result);
    return value;
}

template <class T>
bool hasDuplicate(const std::vector<std::shared_ptr<T>>& list, const URL& url) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& listed) { return ZRUGEFoundItems::isDuplicate(listed->url(), url); });
}

// A URL a listed playlist carries: its subtitle tracks, its variants and their audio.
bool playlistCarries(const ZRUGEResourceProcessor::HLSDownloadItem& playlist, const URL& url) {
    // The flags differ from those isDuplicate passes, so the two tests are not interchangeable.
    const auto carried = [&](const URL& candidate) {
        return URLComparison::equals(candidate, url, true, true);
    };
    const auto& qualities = playlist.qualities();
    for (const auto& subtitle : qualities.subtitleQualities) {
        if (carried(subtitle.url)) {
            return true;
        }
    }
    for (const auto& variant : qualities.videoQualities) {
        // Only HLS variants are looked at; for the others neither the URL nor the audio counts as
        // carried.
        if (!variant.isHLSQuality()) {
            continue;
        }
        if (variant.url && carried(*variant.url)) {
            return true;
        }
        for (const auto& audio : variant.externalAudioQualities) {
            if (audio.url && carried(*audio.url)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The reference that comes with the new object passes to the RefPtr, so no extra one is taken.
Glib::RefPtr<ZRUGELinkObject> ZRUGELinkObject::create(std::shared_ptr<DownloaderItem> item) {
    return Glib::make_refptr_for_instance(new ZRUGELinkObject(std::move(item)));
}

ZRUGELinkObject::ZRUGELinkObject(std::shared_ptr<DownloaderItem> item)
    : Glib::ObjectBase(typeid(ZRUGELinkObject)), item_(std::move(item)) {}

// The order of the members matters, since the filtered view is built from the two before it. The
// filter holds a bare pointer to this object, which is why the class cannot be copied. The store
// is still empty here, so the filter has no row to test before query_ is constructed.
ZRUGEFoundItems::ZRUGEFoundItems()
    : links_(Gio::ListStore<ZRUGELinkObject>::create()),
      filter_(Glib::wrap(GTK_FILTER(gtk_custom_filter_new(&ZRUGEFoundItems::shows, this, nullptr)))),
      shownLinks_(Gtk::FilterListModel::create(links_, filter_)) {}

// shownLinks() hands out references, so the view may outlive this object. Without its filter it
// can no longer call shows() with a dangling pointer.
ZRUGEFoundItems::~ZRUGEFoundItems() {
    // The filter's function points here.
    shownLinks_->set_filter({});
}

// Runs for a row whenever the view filters it. The model passes the plain GObject, and the link
// item is reached through the C++ wrapper that already belongs to it. An empty query lets the row
// through before the link is even looked at.
gboolean ZRUGEFoundItems::shows(gpointer object, gpointer items) {
    const auto& self = *static_cast<ZRUGEFoundItems*>(items);
    const auto* link =
        dynamic_cast<ZRUGELinkObject*>(Glib::ObjectBase::_get_current_wrapper(static_cast<GObject*>(object)));
    return self.query_.empty() || (link && link->item() && matches(*link->item(), self.query_));
}

// Returns a copy of the shared pointers, so a caller can go on using the items while the list
// changes.
std::vector<std::shared_ptr<ZRUGEFoundItems::DownloaderItem>> ZRUGEFoundItems::allLinkItems() const {
    std::vector<std::shared_ptr<DownloaderItem>> items;
    for (guint i = 0; i < links_->get_n_items(); ++i) {
        items.push_back(links_->get_item(i)->item());
    }
    return items;
}

std::vector<std::shared_ptr<ZRUGEFoundItems::DownloaderItem>> ZRUGEFoundItems::shownLinkItems() const {
    std::vector<std::shared_ptr<DownloaderItem>> items;
    for (guint i = 0; i < shownLinks_->get_n_items(); ++i) {
        if (const auto link = std::dynamic_pointer_cast<ZRUGELinkObject>(shownLinks_->get_object(i))) {
            items.push_back(link->item());
        }
    }
    return items;
}

// The comparison uses the trimmed text, so typing a blank after "cat" does not filter again.
void ZRUGEFoundItems::setSearchText(const std::string& text) {
    const std::string query = ZRString::trimmingWhitespaceAndNewlines(text);
    if (query == query_) {
        return;
    }
    // Stored before the filter is notified, because the view may call shows() during that
    // notification and shows() reads query_.
    query_ = query;
    gtk_filter_changed(filter_->gobj(), GTK_FILTER_CHANGE_DIFFERENT);
}

// Both sides are folded before the substring search. An empty query would match any item, as an
// empty needle is found at position 0.
bool ZRUGEFoundItems::matches(const DownloaderItem& item, const std::string& query) {
    const std::string needle = folded(query);
    const auto contains = [&](const std::string& text) {
        return folded(text).find(needle) != std::string::npos;
    };
    const auto& downloader = item.downloader();
    return contains(item.effectiveTitle()) ||
           (downloader && contains(downloader->metadata().title.value_or(""))) ||
           (downloader && contains(downloader->downloaderName())) || contains(item.url().absoluteString());
}

bool ZRUGEFoundItems::isDuplicate(const URL& a, const URL& b) {
    return URLComparison::equals(a, b, false, false);
}

bool ZRUGEFoundItems::isListed(const URL& url) const {
    if (hasDuplicate(images_, url) || hasDuplicate(subtitles_, url)) {
        return true;
    }
    // Every link counts, the hidden ones too: a link the search text hides
    // is still listed, and a second row for it would only hand it over twice.
    for (const auto& link : allLinkItems()) {
        if (isDuplicate(link->url(), url)) {
            return true;
        }
        if (const auto* playlist = dynamic_cast<const ZRUGEResourceProcessor::HLSDownloadItem*>(link.get());
            playlist && playlistCarries(*playlist, url)) {
            return true;
        }
    }
    return false;
}

// Each kind is compared only with its own list, so one URL can be filed both as a link and as an
// image. Playlists are not searched either: a link to a variant of a listed playlist is still
// filed here, though isListed() would report it.
ZRUGEFoundItems::Filed ZRUGEFoundItems::file(const std::shared_ptr<ExtractedItem>& item) {
    if (!item) {
        return Filed::none;
    }
    if (auto link = std::dynamic_pointer_cast<DownloaderItem>(item)) {
        if (hasDuplicate(allLinkItems(), link->url())) {
            return Filed::none;
        }
        appendLink(link);
        return Filed::link;
    }
    if (auto subtitle = std::dynamic_pointer_cast<SubtitleItem>(item)) {
        if (hasDuplicate(subtitles_, subtitle->url())) {
            return Filed::none;
        }
        subtitles_.push_back(std::move(subtitle));
        return Filed::subtitle;
    }
    if (auto image = std::dynamic_pointer_cast<ImageItem>(item)) {
        if (hasDuplicate(images_, image->url())) {
            return Filed::none;
        }
        images_.push_back(std::move(image));
        return Filed::image;
    }
    return Filed::none;
}

// Ignoring null keeps an item behind each row added here; isListed() and file() dereference the
// items without a check.
void ZRUGEFoundItems::appendLink(const std::shared_ptr<DownloaderItem>& item) {
    if (item) {
        links_->append(ZRUGELinkObject::create(item));
    }
}

// Compares addresses, not URLs, so another item with an equal URL is not found. The position
// counts rows of the filtered view and holds only until the list or the search text changes.
std::optional<unsigned> ZRUGEFoundItems::shownPosition(const ExtractedItem& item) const {
    for (guint i = 0; i < shownLinks_->get_n_items(); ++i) {
        const auto link = std::dynamic_pointer_cast<ZRUGELinkObject>(shownLinks_->get_object(i));
        if (link && link->item().get() == &item) {
            return i;
        }
    }
    return std::nullopt;
}

// Walks from the end so that a removal does not shift rows still to be visited: to remove b and c
// from a, b, c, index 2 goes first, then 1. Items are matched by address.
void ZRUGEFoundItems::removeLinks(const std::vector<const ExtractedItem*>& items) {
    for (guint i = links_->get_n_items(); i-- > 0;) {
        const auto* listed = links_->get_item(i)->item().get();
        if (std::find(items.begin(), items.end(), listed) != items.end()) {
            links_->remove(i);
        }
    }
}

// The position is a row of the filtered view, not of the store: with the first two links hidden,
// shown row 0 is store row 2. So the row is resolved to its item, which is then removed by
// identity. A position past the end does nothing.
void ZRUGEFoundItems::removeShownLinkAt(unsigned position) {
    const auto link = std::dynamic_pointer_cast<ZRUGELinkObject>(shownLinks_->get_object(position));
    if (link) {
        removeLinks({link->item().get()});
    }
}

bool ZRUGEFoundItems::removeSubtitle(const SubtitleItem* item) {
    const auto found = std::find_if(subtitles_.begin(), subtitles_.end(),
                                    [item](const auto& listed) { return listed.get() == item; });
    if (found == subtitles_.end()) {
        return false;
    }
    subtitles_.erase(found);
    return true;
}

// The search text stays, so it also filters the links that arrive afterwards.
void ZRUGEFoundItems::clear() {
    links_->remove_all();
    subtitles_.clear();
    images_.clear();
}
