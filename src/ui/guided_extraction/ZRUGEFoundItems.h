#pragma once

#include <giomm/liststore.h>
#include <glibmm/object.h>
#include <gtkmm/filter.h>
#include <gtkmm/filterlistmodel.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZRCore/URL.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

// One found link in the window's list models.
class ZRUGELinkObject : public Glib::Object {
public:
    using DownloaderItem = ZRUGEResourceProcessor::DownloaderItem;

    static Glib::RefPtr<ZRUGELinkObject> create(std::shared_ptr<DownloaderItem> item);
    const std::shared_ptr<DownloaderItem>& item() const { return item_; }

protected:
    explicit ZRUGELinkObject(std::shared_ptr<DownloaderItem> item);

private:
    std::shared_ptr<DownloaderItem> item_;
};

// What the extraction window found on its pages: links (which a downloader
// fetches), subtitle tracks and images, each listed once by URL. The links
// are a list model (the content) and its filtered view (the rows shown);
// both link tables show the filtered view. Main thread only.
class ZRUGEFoundItems {
public:
    using ExtractedItem = ZRUGEResourceProcessor::ExtractedItem;
    using DownloaderItem = ZRUGEResourceProcessor::DownloaderItem;
    using SubtitleItem = ZRUGEResourceProcessor::SubtitleItem;
    using ImageItem = ZRUGEResourceProcessor::ImageItem;

    ZRUGEFoundItems();
    ~ZRUGEFoundItems();
    ZRUGEFoundItems(const ZRUGEFoundItems&) = delete;
    ZRUGEFoundItems& operator=(const ZRUGEFoundItems&) = delete;

    // Every link, in order of arrival, also those the search text hides.
    const Glib::RefPtr<Gio::ListStore<ZRUGELinkObject>>& links() const { return links_; }
    // The links the search text lets through.
    const Glib::RefPtr<Gtk::FilterListModel>& shownLinks() const { return shownLinks_; }
    std::vector<std::shared_ptr<DownloaderItem>> allLinkItems() const;
    std::vector<std::shared_ptr<DownloaderItem>> shownLinkItems() const;
    const std::vector<std::shared_ptr<SubtitleItem>>& subtitleItems() const { return subtitles_; }
    const std::vector<std::shared_ptr<ImageItem>>& imageItems() const { return images_; }

    // Trimmed; an empty text shows every link.
    void setSearchText(const std::string& text);
    const std::string& searchText() const { return query_; }
    // Whether the query (not empty) occurs, in any letter case, in the item's
    // name (else page title), its downloader's title, its downloader's site
    // name or its URL.
    static bool matches(const DownloaderItem& item, const std::string& query);

    // Whether a response for the URL brings nothing new: an image, a subtitle
    // track or a link (shown or hidden) has that URL (same host, path and
    // query parameters in any order), or a listed HLS playlist carries it
    // as a subtitle track, a variant or a variant's audio.
    bool isListed(const URL& url) const;

    // Files the item into its list unless that list has its URL already.
    enum class Filed { none, link, subtitle, image };
    Filed file(const std::shared_ptr<ExtractedItem>& item);
    // A link appended as it is, without the duplicate test.
    void appendLink(const std::shared_ptr<DownloaderItem>& item);

    // The row that shows the item, if one does.
    std::optional<unsigned> shownPosition(const ExtractedItem& item) const;
    // Takes the links out of the content; the others stay.
    void removeLinks(const std::vector<const ExtractedItem*>& items);
    void removeShownLinkAt(unsigned position);
    void clearImages() { images_.clear(); }
    // Takes the track out by identity; false when it is no longer listed.
    bool removeSubtitle(const SubtitleItem* item);
    void clearSubtitles() { subtitles_.clear(); }
    void clear();

    // Two URLs that name one resource for the lists: the same host, path and
    // query parameters in any order.
    static bool isDuplicate(const URL& a, const URL& b);

private:
    static gboolean shows(gpointer object, gpointer items);

    Glib::RefPtr<Gio::ListStore<ZRUGELinkObject>> links_;
    Glib::RefPtr<Gtk::Filter> filter_;
    Glib::RefPtr<Gtk::FilterListModel> shownLinks_;
    std::string query_;
    std::vector<std::shared_ptr<SubtitleItem>> subtitles_;
    std::vector<std::shared_ptr<ImageItem>> images_;
};
