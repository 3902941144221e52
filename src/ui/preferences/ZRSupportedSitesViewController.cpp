/*
 * Lists the downloaders and extractors as searchable rows and shows the options of the selected
 * one beside them. loadView() creates the widgets and ends in awakeFromNib(), which fills rows_
 * and the table in the same order, so a table index is also an index into rows_. Search text and
 * the adult switch meet in refilter(), which stores the filter state, has the table filter again
 * through isListed() and picks a row. A change of selection leads to _updateSettingsView(), which
 * replaces the option editors. Work that runs later checks alive_ before it touches the pane.
 */
#include "ui/preferences/ZRSupportedSitesViewController.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "LumoraCore/ZRParentalControls.h"
#include "LumoraCore/ZRSiteOptions.h"
#include "VarquineUI/VQBooleanOptionViewController.h"
#include "VarquineUI/VQIntegerOptionViewController.h"
#include "VarquineUI/VQMultipleValueOptionViewController.h"
#include "VarquineUI/VQSupportDialogWindowController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "ui/preferences/ZRIPAddressForwardingOptionViewController.h"
#include "ui/preferences/ZRPreferencesLayout.h"

namespace {

using Pane = ZRSupportedSitesViewController;

std::string folded(const std::string& text) {
    // g_utf8_casefold() returns newly allocated memory, hence the copy and the g_free(). Folding
    // both sides makes a comparison ignore case beyond ASCII as well.
    gchar* result = g_utf8_casefold(text.c_str(), -1);
    std::string copy = result;
    g_free(result);
    return copy;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    // A character other than white space exists here, so the second search succeeds. For "  ab "
    // the first is at 2 and the last at 3, which gives a length of 3 - 2 + 1 = 2.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The question the engine asks before adult sites show, as an alert; false
// when another was installed already.
bool installAgeQuestion() {
    if (ZRParentalControls::hasAgeQuestion()) {
        return false;
    }
    ZRParentalControls::setAgeQuestion([](const std::optional<std::string>& downloadName) {
        ZRAlert alert;
        alert.setMessageText(downloadName ? LocalizedFormat("“%@” is an adult site.", {*downloadName})
                                          : Localized("Adult sites are for adults only."));
        alert.setInformativeText(Localized("Please confirm that you are 18 years of age or older."));
        alert.addButton(Localized("I Am 18 or Older"));
        alert.addCancelButton();
        // The confirming button is added first, so its return value means yes; each other way out
        // of the alert counts as no.
        return alert.runModal() == ZRAlert::kFirstButtonReturn;
    });
    return true;
}

}  // namespace

std::string Pane::ZRDownloaderClassWrapper::urlHost() const {
    return ZRSiteOptions::urlHost(*downloaderClass);
}

bool Pane::ZRDownloaderClassWrapper::isAdultSite() const {
    return ZRSiteOptions::isAdultSite(*downloaderClass);
}

// Remembers whether the question was installed by this pane, because the destructor may remove
// just its own.
Pane::ZRSupportedSitesViewController() : ownsAgeQuestion_(installAgeQuestion()) {}

// The flag is cleared first, so that delayed callbacks which still find it alive see false and
// leave the pane alone. A question installed by someone else stays in place.
Pane::~ZRSupportedSitesViewController() {
    *alive_ = false;
    parentalControlsObserver_.remove();
    if (ownsAgeQuestion_) {
        ZRParentalControls::setAgeQuestion({});
    }
}

std::string Pane::paneName() const {
    return Localized("Supported Sites");
}

void Pane::loadView() {
    auto page = ZRPreferencesLayout::makePage();
    page->set_spacing(12);
    auto* columns = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 18);
    columns->set_vexpand(true);

    auto* listColumn = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    listColumn->set_size_request(300, -1);
    _searchField = Gtk::make_managed<Gtk::SearchEntry>();
    _searchField->set_name("sitesSearch");
    _searchField->signal_search_changed().connect([this] { search(); });
    listColumn->append(*_searchField);
    _tableView = Gtk::make_managed<Gtk::ListBox>();
    _tableView->set_name("sites");
    _tableView->add_css_class("boxed-list");
    _tableView->set_selection_mode(Gtk::SelectionMode::SINGLE);
    // GTK calls this for each row when the filter is invalidated. The row's index fits rows_
    // because the table has no sort function and rows are appended in the order of rows_.
    _tableView->set_filter_func([this](Gtk::ListBoxRow* row) { return isListed(row->get_index()); });
    _tableView->signal_selected_rows_changed().connect([this] { _updateSettingsView(); });
    _tableView->signal_row_activated().connect(
        [this](Gtk::ListBoxRow* row) { followLink(row->get_index()); });
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll->set_vexpand(true);
    scroll->set_child(*_tableView);
    listColumn->append(*scroll);
    _supportedSitesCountTextField = Gtk::make_managed<Gtk::Label>();
    _supportedSitesCountTextField->set_name("sitesCount");
    _supportedSitesCountTextField->set_xalign(0);
    _supportedSitesCountTextField->add_css_class("dim-label");
    listColumn->append(*_supportedSitesCountTextField);

    auto* adultRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* adultLabel = Gtk::make_managed<Gtk::Label>(Localized("Include adult sites"));
    adultLabel->set_xalign(0);
    adultLabel->set_hexpand(true);
    _includeAdultSitesButton = Gtk::make_managed<Gtk::Switch>();
    _includeAdultSitesButton->set_name("includeAdultSites");
    adultLabel->set_mnemonic_widget(*_includeAdultSitesButton);
    // The property also changes when code sets the switch; loadingSwitch_ marks those changes, so
    // that they neither ask for the user's age nor filter again.
    _includeAdultSitesButton->property_active().signal_changed().connect([this] {
        if (!loadingSwitch_) {
            toggleAdultSites();
        }
    });
    adultRow->append(*adultLabel);
    adultRow->append(*_includeAdultSitesButton);
    adultSitesRow_ = adultRow;
    listColumn->append(*adultRow);
    columns->append(*listColumn);

    auto* settingsColumn = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    settingsColumn->set_hexpand(true);
    auto* heading = Gtk::make_managed<Gtk::Label>(Localized("Site Settings"));
    heading->set_xalign(0);
    heading->add_css_class("heading");
    settingsColumn->append(*heading);
    _settingsBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    _settingsBox->set_name("siteSettings");
    settingsColumn->append(*_settingsBox);
    _noSelectionOrSettingsLabel = Gtk::make_managed<Gtk::Label>();
    _noSelectionOrSettingsLabel->set_name("noSelectionOrSettings");
    _noSelectionOrSettingsLabel->add_css_class("dim-label");
    _noSelectionOrSettingsLabel->set_vexpand(true);
    settingsColumn->append(*_noSelectionOrSettingsLabel);
    columns->append(*settingsColumn);
    page->append(*columns);

    auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* help = Gtk::make_managed<Gtk::Button>();
    help->set_icon_name("help-browser-symbolic");
    help->set_tooltip_text(Localized("Help"));
    help->set_name("sitesHelp");
    help->signal_clicked().connect([this] { showHelp(); });
    auto* request = Gtk::make_managed<Gtk::Button>(Localized("Request Site Support..."));
    request->set_name("requestSiteSupport");
    request->set_halign(Gtk::Align::END);
    request->set_hexpand(true);
    request->signal_clicked().connect([this] { requestSiteSupport(); });
    footer->append(*help);
    footer->append(*request);
    page->append(*footer);
    setView(std::move(page));
    // Comes last because it fills the table, reads the search field and the switch, and writes to
    // the labels made above.
    awakeFromNib();
}

// There are no values to fill in; loading builds the view if needed and may schedule the first
// help alert.
void Pane::loadPreferences() {
    view();
    viewDidAppear();
}

// Compares addresses, not names. A class that came solely from the extractors gives false, and its
// row then shows no settings.
bool Pane::isDownloader(const ZRDownloaderClass& type) const {
    return std::find(downloaders_.begin(), downloaders_.end(), &type) != downloaders_.end();
}

// Runs its body once; a second run would append every row again and register another observer.
void Pane::awakeFromNib() {
    if (_didAwakeFromNib) {
        return;
    }
    _didAwakeFromNib = true;
    downloaders_ = ZRDownloader::availableDownloaders();
    std::vector<const ZRDownloaderClass*> classes = downloaders_;
    for (const auto* extractor : ZRDownloader::availableExtractors()) {
        classes.push_back(extractor);
    }
    // A class may be both downloader and extractor; it gets one row. Downloaders A, B and
    // extractors B, C give A, B, C.
    std::vector<const ZRDownloaderClass*> unique;
    for (const auto* type : classes) {
        if (std::find(unique.begin(), unique.end(), type) == unique.end()) {
            unique.push_back(type);
        }
    }
    for (const auto* type : unique) {
        rows_.push_back(ZRDownloaderClassWrapper{type});
    }
    // Sorting must be finished before the table rows are made, or the indexes of the two would
    // differ. Names that are equal apart from case keep the order in which they were collected.
    std::stable_sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) {
        return folded(a.downloaderName()) < folded(b.downloaderName());
    });
    for (const auto& row : rows_) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        line->set_margin_top(6);
        line->set_margin_bottom(6);
        line->set_margin_start(12);
        line->set_margin_end(12);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        texts->set_hexpand(true);
        auto* name = Gtk::make_managed<Gtk::Label>(row.downloaderName());
        name->set_xalign(0);
        name->set_ellipsize(Pango::EllipsizeMode::END);
        texts->append(*name);
        const std::string host = row.urlHost();
        if (!host.empty()) {
            auto* hostLabel = Gtk::make_managed<Gtk::Label>(host);
            hostLabel->set_xalign(0);
            hostLabel->set_ellipsize(Pango::EllipsizeMode::END);
            hostLabel->add_css_class("dim-label");
            hostLabel->add_css_class("caption");
            texts->append(*hostLabel);
        }
        line->append(*texts);
        if (row.isAdultSite()) {
            auto* mark = Gtk::make_managed<Gtk::Label>("18+");
            mark->set_name("adultMark");
            mark->add_css_class("caption");
            mark->add_css_class("error");
            line->append(*mark);
        }
        auto* item = Gtk::make_managed<Gtk::ListBoxRow>();
        item->set_child(*line);
        item->set_tooltip_text(host.empty() ? row.downloaderName() : host);
        _tableView->append(*item);
    }
    // Sets the first filter, the count and the selection; it needs the rows in the table.
    refilter();
    std::weak_ptr<bool> alive = alive_;
    parentalControlsObserver_ = NotificationCenter::defaultCenter().addObserver(
        ZRParentalControls::ParentalControlsOptionsDidChange, nullptr, [this, alive](const Notification&) {
            if (auto living = alive.lock(); living && *living) {
                _updateAdultSites();
            }
        });
}

// Decides whether a row passes the current filter. The adult-only filter overrules the rest, then
// adult rows drop out unless included, and last the text is looked for in name and host. Callers
// pass GTK's int index: -1, for a row outside a list, turns into a huge std::size_t and fails the
// range check.
bool Pane::isListed(std::size_t index) const {
    if (index >= rows_.size()) {
        return false;
    }
    const auto& row = rows_[index];
    const bool adult = row.isAdultSite();
    if (filterAdultOnly_) {
        return adult;
    }
    if (adult && !filterIncludesAdult_) {
        return false;
    }
    if (filterText_.empty()) {
        return true;
    }
    const std::string text = folded(filterText_);
    return folded(row.downloaderName()).find(text) != std::string::npos ||
           folded(row.urlHost()).find(text) != std::string::npos;
}

// Indexes into rows_ in ascending order, so front() is the topmost visible row.
std::vector<std::size_t> Pane::listedRows() const {
    std::vector<std::size_t> listed;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (isListed(index)) {
            listed.push_back(index);
        }
    }
    return listed;
}

void Pane::search() {
    refilter();
}

// Turns the search field and the switch into the filter state and brings table, count, selection
// and settings in line with it. For "tube" with the switch off, the string asks for "tube" in name
// or host and for no adult site. isListed() does not read this string but the three fields set
// below; here it serves to notice that nothing has changed.
void Pane::refilter() {
    const std::string text = trimmed(_searchField->get_text());
    const bool includeAdult = _includeAdultSitesButton->get_active();
    const std::string adultClause =
        includeAdult ? "(isAdultSite == YES || isAdultSite == NO)" : "(isAdultSite == NO)";
    std::string format;
    bool adultOnly = false;
    if (text.empty()) {
        format = adultClause;
    } else if (text == "18" && includeAdult) {
        format = "isAdultSite == YES";
        adultOnly = true;
    } else {
        format = "(downloaderName CONTAINS[c] \"" + text + "\" OR urlHost CONTAINS[c] \"" + text +
                 "\") AND " + adultClause;
    }
    // The same filter again changes nothing, not even the selection.
    if (hasFilter_ && format == filterFormat_) {
        return;
    }
    hasFilter_ = true;
    filterFormat_ = format;
    filterText_ = adultOnly ? std::string() : text;
    filterAdultOnly_ = adultOnly;
    filterIncludesAdult_ = includeAdult;
    // The fields must be set before this, since the table's filter function and listedRows() both
    // read them.
    _tableView->invalidate_filter();
    const auto listed = listedRows();
    std::string count = Localized("%li sites listed");
    // The placeholder is replaced by hand: with 12 rows, "%li sites listed" becomes "12 sites
    // listed". A translation without it is shown unchanged.
    if (const auto at = count.find("%li"); at != std::string::npos) {
        count.replace(at, 3, std::to_string(listed.size()));
    }
    _supportedSitesCountTextField->set_text(count);
    if (!listed.empty()) {
        selectRow(listed.front());
    } else {
        _tableView->unselect_all();
    }
    // Called directly as well, because selecting a row that is already selected raises no signal,
    // and the settings must still match the new filter.
    _updateSettingsView();
}

// A row can stay selected in GTK after the filter has hidden it, so a hidden one counts as no
// selection.
std::optional<std::size_t> Pane::selectedRow() const {
    auto* row = _tableView->get_selected_row();
    if (!row || row->get_index() < 0 || !isListed(row->get_index())) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row->get_index());
}

void Pane::selectRow(std::size_t index) {
    if (auto* row = _tableView->get_row_at_index(static_cast<int>(index))) {
        _tableView->select_row(*row);
    }
}

// Rebuilds the settings side from the current selection. It can run twice for one change, from the
// signal and from refilter(), which does no harm because the old editors are always removed first.
void Pane::_updateSettingsView() {
    if (_currentSettingsController) {
        // The view has to leave its parent before the controller is destroyed.
        VQOptionBaseViewController::removeFromParent(_currentSettingsController->view());
        _currentSettingsController.reset();
    }
    const auto selected = selectedRow();
    if (!selected) {
        _noSelectionOrSettingsLabel->set_text(Localized("No Selection"));
        _noSelectionOrSettingsLabel->set_visible(true);
        return;
    }
    const ZRDownloaderClass& type = *rows_[*selected].downloaderClass;
    if (!isDownloader(type)) {
        _noSelectionOrSettingsLabel->set_text(Localized("No Settings Available"));
        _noSelectionOrSettingsLabel->set_visible(true);
        return;
    }
    std::vector<std::unique_ptr<VQOptionBaseViewController>> editors;
    // Each option is a std::any. The pointer form of any_cast gives null for another type instead
    // of throwing, so the branches test one type after the other, and an option that matches none
    // is logged and left out.
    for (const auto& option : ZRSiteOptions::siteOptions(type)) {
        if (const auto* boolean = std::any_cast<ZRSiteOption::Boolean>(&option)) {
            // The binding passes on the option's own get and set functions, so the editor works on
            // the option's value and this pane keeps no copy.
            editors.push_back(std::make_unique<VQBooleanOptionViewController>(
                boolean->displayName, VQValueBinding<bool>{boolean->get, boolean->set}, false));
        } else if (const auto* integer = std::any_cast<ZRSiteOption::Integer>(&option)) {
            editors.push_back(std::make_unique<VQIntegerOptionViewController>(
                integer->displayName, VQValueBinding<std::int64_t>{integer->get, integer->set}));
        } else if (const auto* forwarding = std::any_cast<ZRSiteOption::IPForwarding>(&option)) {
            editors.push_back(std::make_unique<ZRIPAddressForwardingOptionViewController>(
                forwarding->displayName, *forwarding, false));
        } else if (const auto* enumerable = std::any_cast<ZRSiteOption::Enumerable>(&option)) {
            using Value = ZRSiteOption::Enumerable::Value;
            editors.push_back(std::make_unique<VQMultipleValueOptionViewController<Value>>(
                enumerable->displayName, VQValueBinding<Value>{enumerable->get, enumerable->set},
                enumerable->values));
        } else {
            ZRLog("Unknown type.");
        }
    }
    _noSelectionOrSettingsLabel->set_visible(false);
    _currentSettingsController = std::make_unique<VQOptionsBaseViewController>(std::move(editors));
    auto& box = _currentSettingsController->view();
    if (!_currentSettingsController->controllers().empty()) {
        box.add_css_class("option-stack");
    }
    _settingsBox->append(box);
}

// Asks for the age only while no confirmation is stored. On a refusal refilter() is skipped, so
// the list keeps the filter it had before the switch was turned.
void Pane::toggleAdultSites() {
    if (!ZRPreferences::shared().get(ZRParentalControls::userConfirmedAgeOver18) &&
        !ZRParentalControls::confirmUser18YearsOrOlder(std::nullopt)) {
        // Turned back once the switch has finished turning: inside its own
        // change it would turn on again.
        Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(alive_)] {
            if (auto living = alive.lock(); living && *living) {
                loadingSwitch_ = true;
                _includeAdultSitesButton->set_active(false);
                loadingSwitch_ = false;
            }
        });
        return;
    }
    refilter();
}

// When adult sites are disabled, the switch is turned off silently and its row hidden. The handler
// is suppressed meanwhile, which is why refilter() is called here. Allowing them again brings the
// row back but leaves the switch as it is, so the user has to turn it on.
void Pane::_updateAdultSites() {
    if (ZRPreferences::shared().get(ZRParentalControls::disableAdultSites)) {
        loadingSwitch_ = true;
        _includeAdultSitesButton->set_active(false);
        loadingSwitch_ = false;
        adultSitesRow_->set_visible(false);
        refilter();
    } else {
        adultSitesRow_->set_visible(true);
    }
}

// Opens the site of an activated row in the browser. Hidden rows, rows without a host and hosts
// that do not form a valid address are ignored.
void Pane::followLink(std::size_t row) {
    if (!isListed(row)) {
        return;
    }
    const std::string host = rows_[row].urlHost();
    if (host.empty()) {
        return;
    }
    if (const auto address = URL::fromString("http://" + host + "/");
        address && !address->host().value_or("").empty()) {
        ZRWorkspace::shared().openURL(*address);
    }
}

void Pane::showHelp() {
    ZRAlert alert;
    alert.setMessageText(Localized(
        "Here is a list of sites with explicit support for them. If you can't find the site you are "
        "looking for on the list, it doesn't mean that Lumora doesn't support it."));
    alert.setInformativeText(Localized(
        "Lumora includes various smart extraction techniques which can detect content on sites that are "
        "not on the list, or the extraction is possible with the User-Guided Extraction."));
    // The order of the buttons matters: OK is the first and Learn More the second, which is the
    // one the response is compared with.
    alert.addOKButton();
    alert.addButton(Localized("Learn More"));
    alert.beginSheetModal(window(), [](int response) {
        if (response == ZRAlert::kSecondButtonReturn) {
            // The page's address is read from the preferences at the time of the click; if it
            // cannot be parsed, nothing opens.
            if (auto page = URL::fromString(ZRPreferences::shared().get(kSupportedSitesPageKey))) {
                ZRWorkspace::shared().openURL(*page);
            }
        }
    });
}

// Shows the help once, a quarter of a second after the pane is first loaded, and does nothing
// after that.
void Pane::viewDidAppear() {
    if (ZRPreferences::shared().get(kDidShowHelpKey)) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    DispatchQueue::main().asyncAfter(DispatchTime::seconds(0.25), [this, alive] {
        auto living = alive.lock();
        // The preference is checked again because two calls within the delay both pass the first
        // check; the one that runs second stops here.
        if (!living || !*living || ZRPreferences::shared().get(kDidShowHelpKey)) {
            return;
        }
        // Stored and synchronized before the alert opens, so the help counts as shown however the
        // alert ends.
        ZRPreferences::shared().perform(
            [](ZRPreferences& preferences) { preferences.set(kDidShowHelpKey, true); });
        ZRPreferences::shared().synchronize();
        showHelp();
    });
}

void Pane::requestSiteSupport() {
    VQSupportDialogWindowController::shared().showSheetDialog(nullptr, nullptr, "");
}
