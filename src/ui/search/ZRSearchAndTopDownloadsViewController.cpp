/*
 * Fills one list with the results of whichever of two sources is chosen, and queues the row the
 * user picks. Each source controller reports to this class as its delegate. A report is used only
 * while its source is selected; switchSourceType later reads what was dropped from that
 * controller. Both paths end in setResults, which keeps results_ and the list model in step, so a
 * selected position is also an index into results_. Clicks, Return and the field's own activation
 * meet in select, which acts on the current selection.
 */
#include "ui/search/ZRSearchAndTopDownloadsViewController.h"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/listitem.h>

#include "VarquineCore/VQAnalytics.h"
#include "ZRCore/Localization.h"
#include "ui/main_window/ZRDragOperationProcessor.h"
#include "ui/search/ZRSearchResultCells.h"

// ---- Model object ----

Glib::RefPtr<ZRSearchResultObject> ZRSearchResultObject::create(std::shared_ptr<ZRSearchResult> result) {
    // The new object already has one reference, which this call takes over without adding another;
    // a second reference would leak it.
    return Glib::make_refptr_for_instance(new ZRSearchResultObject(std::move(result)));
}

ZRSearchResultObject::ZRSearchResultObject(std::shared_ptr<ZRSearchResult> result)
    : result_(std::move(result)) {}

// ---- Controller ----

ZRSearchAndTopDownloadsViewController::ZRSearchAndTopDownloadsViewController()
    : ZRSearchAndTopDownloadsViewController(Controllers{}) {}

ZRSearchAndTopDownloadsViewController::ZRSearchAndTopDownloadsViewController(Controllers controllers)
    : ZRNibController(kNibName) {
    // The base class comes first because setUp looks up widgets by outlet from its first lines.
    setUp(std::move(controllers));
}

// The search controller is shared and can live on while a worker finishes a query, so it is told
// to let go of the field and the spinner before they disappear.
ZRSearchAndTopDownloadsViewController::~ZRSearchAndTopDownloadsViewController() {
    _searchController->invalidate();
    _topDownloadsController->setDelegate(nullptr);
    // Rows that are still alive lose their position, so none of them counts as showing a row of
    // the emptied list.
    for (auto* row : *rows_) {
        row->position.reset();
    }
    tableView().set_model({});
    // The setup handler captures this controller, so the list must not be left with a factory that
    // could still call it.
    tableView().set_factory({});
}

// Builds both sources, then the model and row factory, then the signals, and connects the
// delegates near the end, when everything their callbacks touch exists.
void ZRSearchAndTopDownloadsViewController::setUp(Controllers controllers) {
    // An empty engine provider falls back to the standard engines; the fetch for top downloads is
    // passed on as it is.
    _searchController = std::make_shared<ZRSearchController>(
        searchField(), progressIndicator(),
        controllers.engines ? controllers.engines : &ZRSearchEngine::availableSearchEngines);
    _topDownloadsController = std::make_shared<ZRTopDownloadsController>(controllers.topDownloads);

    model_ = Gio::ListStore<ZRSearchResultObject>::create();
    selection_ = Gtk::SingleSelection::create(model_);
    // Without autoselect the list may have no selected row, which is the state setResults leaves
    // behind.
    selection_->set_autoselect(false);
    selection_->set_can_unselect(true);
    factory_ = Gtk::SignalListItemFactory::create();
    // Runs for each widget the list creates, not for each result: a row widget is reused for other
    // results through bind and unbind.
    factory_->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<ZRSearchResultRow>();
        rows_->insert(row);
        // The rows may outlive this controller by a moment; the set they leave goes with them.
        row->signal_destroy().connect([rows = rows_, row] { rows->erase(row); });
        item->set_child(*row);
    });
    factory_->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<ZRSearchResultRow*>(item->get_child());
        auto object = std::dynamic_pointer_cast<ZRSearchResultObject>(item->get_item());
        if (row && object) {
            row->setObjectValue(object->result());
            // The position is kept on the widget because rowView has no other way from a row
            // number to its widget.
            row->position = item->get_position();
        }
    });
    factory_->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* row = dynamic_cast<ZRSearchResultRow*>(item->get_child())) {
            // A recycled row lets go of its result, so a picture that arrives late for the old
            // result is not drawn in it.
            row->setObjectValue(nullptr);
            row->position.reset();
        }
    });
    tableView().set_factory(factory_);
    tableView().set_model(selection_);
    tableView().signal_activate().connect([this](guint position) {
        // select reads the selection and takes no position, so the activated row has to be
        // selected first.
        selection_->set_selected(position);
        select();
    });
    const std::string label = Localized("Results");
    gtk_accessible_update_property(GTK_ACCESSIBLE(tableView().gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);

    // The controller debounces typing itself.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(searchField().gobj()), "search-delay")) {
        // A GTK without this property keeps its built-in delay. The zero must be unsigned, since
        // the value goes through a variadic call that expects a guint.
        g_object_set(searchField().gobj(), "search-delay", 0u, nullptr);
    }
    searchField().signal_search_changed().connect([this] {
        if (ignoresFieldChanges_) {
            return;
        }
        // The label follows the field at once: a text that trims to the query already
        // accepted publishes nothing new.
        if (selectedSource() == Source::search) {
            _updateNoResultsLabel(results_);
        }
        _searchController->search();
    });
    searchField().signal_activate().connect([this] { select(); });
    // The arrow keys and Return reach the table while the field is being edited.
    auto keys = Gtk::EventControllerKey::create();
    // In the capture phase the view sees a key before its focused child does, so the search field
    // cannot use up the arrows first.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            switch (key) {
                case GDK_KEY_Down:
                case GDK_KEY_KP_Down:
                    keyDownWasPressed();
                    return true;
                case GDK_KEY_Up:
                case GDK_KEY_KP_Up:
                    keyUpWasPressed();
                    return true;
                case GDK_KEY_Return:
                case GDK_KEY_KP_Enter:
                    select();
                    // Returning true stops the key here; otherwise Return could go on to the field
                    // or the list and run select a second time.
                    return true;
                default:
                    return false;
            }
        },
        false);
    view().add_controller(keys);

    searchSegment().signal_toggled().connect([this] {
        // The signal also fires when a button is switched off; only the switching on counts, so
        // one change of source is handled once.
        if (searchSegment().get_active()) {
            switchSourceType();
        }
    });
    topDownloadsSegment().signal_toggled().connect([this] {
        if (topDownloadsSegment().get_active()) {
            switchSourceType();
        }
    });
    view().signal_map().connect([this] { viewDidAppear(); });

    _searchController->setDelegate(this);
    _topDownloadsController->setDelegate(this);
    _updateNoResultsLabel({});
    // Started last, so that results find the delegate, the model and the labels in place.
    _topDownloadsController->awakeFromNib(controllers.refreshIntervalMilliseconds);
}

ZRSearchAndTopDownloadsViewController::Source ZRSearchAndTopDownloadsViewController::selectedSource() const {
    return topDownloadsSegment().get_active() ? Source::topDownloads : Source::search;
}

void ZRSearchAndTopDownloadsViewController::viewDidAppear() {
    VQAnalytics::reportEvent("lumora.top.downloads.open");
    _searchController->setDelegate(this);
    _topDownloadsController->setDelegate(this);
    searchField().grab_focus();
}

void ZRSearchAndTopDownloadsViewController::switchSourceType() {
    auto& spinner = topDownloadsLoadingProgressIndicator();
    ZRSearchResultList list;
    if (selectedSource() == Source::topDownloads) {
        // While the feature is off the list stays hidden, whatever was fetched before.
        const bool enabled = ZRTopDownloadsController::isFeatureEnabled();
        if (enabled) {
            list = _topDownloadsController->results();
        }
        // With the feature on, an empty list is shown as loading by the spinner, not as a missing
        // result. With it off, the label comes back with its own text.
        noSearchResultsLabel().set_visible(false);
        if (!enabled) {
            _updateNoResultsLabel({});
            spinner.set_visible(false);
            spinner.set_spinning(false);
        } else {
            spinner.set_visible(list.empty());
            spinner.set_spinning(list.empty());
        }
        VQAnalytics::reportEvent("lumora.switch.top.downloads");
        searchContainerView().set_reveal_child(false);
    } else {
        list = _searchController->searchResults();
        _updateNoResultsLabel(list);
        spinner.set_visible(false);
        spinner.set_spinning(false);
        VQAnalytics::reportEvent("lumora.switch.search");
        searchContainerView().set_reveal_child(true);
    }
    setResults(list);
}

// The text is chosen in order: feature off, empty field, no match. It is set even when the label
// stays hidden. For example, "abc" in the field with an empty list shows "No Search Results", and
// with three results the label is hidden.
void ZRSearchAndTopDownloadsViewController::_updateNoResultsLabel(const ZRSearchResultList& results) {
    std::string text;
    if (selectedSource() == Source::topDownloads && !ZRTopDownloadsController::isFeatureEnabled()) {
        text = Localized("Top Downloads Disabled");
    } else if (searchField().get_text().empty()) {
        text = Localized("Type to Search");
    } else {
        text = Localized("No Search Results");
    }
    noSearchResultsLabel().set_text(text);
    noSearchResultsLabel().set_visible(results.empty());
}

void ZRSearchAndTopDownloadsViewController::setResults(const ZRSearchResultList& results) {
    results_ = results;
    std::vector<Glib::RefPtr<ZRSearchResultObject>> objects;
    objects.reserve(results.size());
    for (const auto& result : results) {
        objects.push_back(ZRSearchResultObject::create(result));
    }
    // One splice replaces the whole content, so the list sees a single change and not one for each
    // row.
    model_->splice(0, model_->get_n_items(), objects);
    selection_->set_selected(GTK_INVALID_LIST_POSITION);
}

void ZRSearchAndTopDownloadsViewController::searchController(ZRSearchController&,
                                                             const ZRSearchResultList& results) {
    if (selectedSource() != Source::search) {
        return;
    }
    _updateNoResultsLabel(results);
    setResults(results);
}

void ZRSearchAndTopDownloadsViewController::topDownloadsController(ZRTopDownloadsController&,
                                                                   const ZRSearchResultList& results) {
    if (selectedSource() != Source::topDownloads) {
        return;
    }
    // An empty report leaves the spinner as switchSourceType set it.
    if (!results.empty()) {
        topDownloadsLoadingProgressIndicator().set_visible(false);
        topDownloadsLoadingProgressIndicator().set_spinning(false);
    }
    if (!ZRTopDownloadsController::isFeatureEnabled()) {
        _updateNoResultsLabel({});
    }
    setResults(results);
}

std::optional<guint> ZRSearchAndTopDownloadsViewController::selectedRow() const {
    const guint selected = selection_->get_selected();
    if (selected == GTK_INVALID_LIST_POSITION) {
        return std::nullopt;
    }
    return selected;
}

void ZRSearchAndTopDownloadsViewController::selectRow(guint row) {
    selection_->set_selected(row);
    // This built-in action of the list brings the row into view; setting the selection alone does
    // not scroll. Its parameter is an unsigned integer, hence "u".
    gtk_widget_activate_action(GTK_WIDGET(tableView().gobj()), "list.scroll-to-item", "u", row);
}

// Returns null for a row that is scrolled out of reach, since only bound rows have a position and
// only mapped ones count.
ZRSearchResultRow* ZRSearchAndTopDownloadsViewController::rowView(guint row) const {
    for (auto* view : *rows_) {
        if (view->position == row && view->get_mapped()) {
            return view;
        }
    }
    return nullptr;
}

void ZRSearchAndTopDownloadsViewController::select() {
    const auto row = selectedRow();
    if (!row || *row >= results_.size()) {
        return;
    }
    // Copying the shared pointer keeps the result alive through the calls below, even if results_
    // is replaced meanwhile.
    const auto result = results_[*row];
    // Emptied without its action, so the search keeps its results.
    ignoresFieldChanges_ = true;
    searchField().set_text("");
    ignoresFieldChanges_ = false;
    tableView().grab_focus();
    // A result without a link still empties the field and moves the focus, but queues nothing.
    if (result->url) {
        ZRDragOperationProcessor().processURLs({*result->url});
    }
}

void ZRSearchAndTopDownloadsViewController::keyDownWasPressed() {
    const guint count = model_->get_n_items();
    if (count == 0) {
        return;
    }
    const auto row = selectedRow();
    // With three rows the steps are none, 0, 1, 2, and then it stays at 2. The early return for an
    // empty list keeps count - 1 from wrapping around.
    selectRow(!row ? 0 : std::min(*row + 1, count - 1));
}

void ZRSearchAndTopDownloadsViewController::keyUpWasPressed() {
    if (model_->get_n_items() == 0) {
        return;
    }
    const auto row = selectedRow();
    // The check for 0 comes before the subtraction because the row number is unsigned; without a
    // selection, Up also starts at row 0.
    selectRow(!row || *row == 0 ? 0 : *row - 1);
}
