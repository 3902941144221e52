#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumoraCore/ZRSearchResult.h"
#include "ZRCore/NotificationCenter.h"

class ZRThumbnailImageView;

// The three cells of a row of results: each is given the row's result as its
// object value and shows it; none keeps anything else. Main thread only.

// The preview picture, or the site's name on black until it arrives.
class ZRSearchResultThumbnailCellView : public Gtk::Box {
public:
    static constexpr int kWidth = 112;
    static constexpr int kHeight = 63;

    ZRSearchResultThumbnailCellView();
    ~ZRSearchResultThumbnailCellView() override;

    void setObjectValue(std::shared_ptr<ZRSearchResult> result);
    const std::shared_ptr<ZRSearchResult>& objectValue() const { return result_; }
    ZRThumbnailImageView& thumbnailImageView() const { return *thumbnailImageView_; }

    // The name a result shows without its picture: the site, else the search engine.
    static std::optional<std::string> siteName(const ZRSearchResult& result);

private:
    void _updateImage(const void* object);

    std::shared_ptr<ZRSearchResult> result_;
    ZRThumbnailImageView* thumbnailImageView_;
    NotificationCenter::ObserverToken observer_;
};

// The title, bold for a result that is neither in the history nor in the
// queue, over the line of its source.
class ZRSearchResultNameCellView : public Gtk::Box {
public:
    ZRSearchResultNameCellView();

    void setObjectValue(std::shared_ptr<ZRSearchResult> result);
    Gtk::Label& nameLabel() { return nameLabel_; }
    Gtk::Label& typeLabel() { return typeLabel_; }
    bool isNameBold() const { return nameLabel_.has_css_class("heading"); }
    void setNameBold(bool bold);

    // "detail - source - 2:05" with the parts a result has.
    static std::string sourceLine(const ZRSearchResult& result);
    // Whether the result's link is new to the user.
    static bool isNew(const ZRSearchResult& result);

private:
    Gtk::Label nameLabel_;
    Gtk::Label typeLabel_;
};

// The add and open-in-browser buttons of a row.
class ZRSearchResultActionsCellView : public Gtk::Box {
public:
    ZRSearchResultActionsCellView();

    void setObjectValue(std::shared_ptr<ZRSearchResult> result) { result_ = std::move(result); }
    const std::shared_ptr<ZRSearchResult>& objectValue() const { return result_; }

    Gtk::Button& addButton() { return addButton_; }
    Gtk::Button& openButton() { return openButton_; }

    // Queues the result and shows its title as known.
    void addDownload();
    // Opens an http or https link in the browser; any other link stays closed.
    void openInBrowser();

private:
    std::shared_ptr<ZRSearchResult> result_;
    Gtk::Button addButton_;
    Gtk::Button openButton_;
};

// One row: the three cells side by side.
class ZRSearchResultRow : public Gtk::Box {
public:
    ZRSearchResultRow();
    void setObjectValue(const std::shared_ptr<ZRSearchResult>& result);

    ZRSearchResultThumbnailCellView thumbnail;
    ZRSearchResultNameCellView name;
    ZRSearchResultActionsCellView actions;
    // The row of the table it is bound to, if any.
    std::optional<unsigned> position;
};
