#pragma once

#include <giomm/liststore.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/revealer.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/spinner.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/widget.h>

#include <memory>
#include <optional>
#include <set>

#include "ZRCoreUI/ZRNib.h"
#include "ui/search/ZRSearchController.h"
#include "ui/search/ZRTopDownloadsController.h"

class ZRSearchResultRow;

// One row's result in the table's model.
class ZRSearchResultObject : public Glib::Object {
public:
    static Glib::RefPtr<ZRSearchResultObject> create(std::shared_ptr<ZRSearchResult> result);
    const std::shared_ptr<ZRSearchResult>& result() const { return result_; }

protected:
    explicit ZRSearchResultObject(std::shared_ptr<ZRSearchResult> result);

private:
    std::shared_ptr<ZRSearchResult> result_;
};

// The content of the search popover: one table of results from one of two
// sources, a search across the enabled video-site search engines or the top
// downloads. A result is queued by activating its row (double click,
// Return) or with its add button. The arrow keys move the selection while
// the search field is being edited. Main thread only.
class ZRSearchAndTopDownloadsViewController : public ZRNibController,
                                              public ZRSearchControllerDelegate,
                                              public ZRTopDownloadsControllerDelegate {
public:
    static constexpr const char* kNibName = "ZRSearchAndTopDownloadsViewController";

    enum class Source { search = 0, topDownloads = 1 };

    struct Controllers {
        ZRSearchController::EngineProvider engines;
        ZRTopDownloadsController::Fetch topDownloads;
        unsigned refreshIntervalMilliseconds = ZRTopDownloadsController::kRefreshIntervalSeconds * 1000;
    };

    ZRSearchAndTopDownloadsViewController();
    // With the engines and the fetch of the caller's choosing (tests).
    explicit ZRSearchAndTopDownloadsViewController(Controllers controllers);
    ~ZRSearchAndTopDownloadsViewController() override;

    Gtk::Widget& view() const { return outlet<Gtk::Widget>("view"); }
    Gtk::SearchEntry& searchField() const { return outlet<Gtk::SearchEntry>("searchField"); }
    Gtk::ListView& tableView() const { return outlet<Gtk::ListView>("tableView"); }
    Gtk::Label& noSearchResultsLabel() const { return outlet<Gtk::Label>("noSearchResultsLabel"); }
    Gtk::Spinner& topDownloadsLoadingProgressIndicator() const {
        return outlet<Gtk::Spinner>("topDownloadsLoadingProgressIndicator");
    }
    Gtk::Spinner& progressIndicator() const { return outlet<Gtk::Spinner>("progressIndicator"); }
    Gtk::ToggleButton& searchSegment() const { return outlet<Gtk::ToggleButton>("searchSegment"); }
    Gtk::ToggleButton& topDownloadsSegment() const {
        return outlet<Gtk::ToggleButton>("topDownloadsSegment");
    }
    Gtk::Revealer& searchContainerView() const { return outlet<Gtk::Revealer>("searchContainerView"); }

    ZRSearchController& searchController() const { return *_searchController; }
    ZRTopDownloadsController& topDownloadsController() const { return *_topDownloadsController; }

    Source selectedSource() const;
    const ZRSearchResultList& results() const { return results_; }
    std::optional<guint> selectedRow() const;
    void selectRow(guint row);
    // The row widget that shows a row now, if one does.
    ZRSearchResultRow* rowView(guint row) const;

    // Each time the popover shows.
    void viewDidAppear();
    void switchSourceType();
    // Queues the selected row's result.
    void select();
    void keyDownWasPressed();
    void keyUpWasPressed();

    void searchController(ZRSearchController& controller, const ZRSearchResultList& results) override;
    void topDownloadsController(ZRTopDownloadsController& controller,
                                const ZRSearchResultList& results) override;

private:
    void setUp(Controllers controllers);
    void setResults(const ZRSearchResultList& results);
    void _updateNoResultsLabel(const ZRSearchResultList& results);

    std::shared_ptr<ZRSearchController> _searchController;
    std::shared_ptr<ZRTopDownloadsController> _topDownloadsController;
    ZRSearchResultList results_;
    Glib::RefPtr<Gio::ListStore<ZRSearchResultObject>> model_;
    Glib::RefPtr<Gtk::SingleSelection> selection_;
    Glib::RefPtr<Gtk::SignalListItemFactory> factory_;
    std::shared_ptr<std::set<ZRSearchResultRow*>> rows_ = std::make_shared<std::set<ZRSearchResultRow*>>();
    bool ignoresFieldChanges_ = false;
};
