/*
 * Shows a registry of integrations in a modal sheet and installs or removes the selected one.
 * present attaches the sheet and starts a reload; didReload then builds one Wrapper and one list
 * row per entry, in the same order, so a single index serves both. The selection and the filter
 * decide what the install button does, and updateInstallButton must follow each change to either
 * the selection or the installed state. Work that finishes later holds a weak reference to alive_
 * and does nothing once the browser is gone. Closing goes through done, which runs at most once.
 */
#include "ui/preferences/custom_integrations/CustomIntegrationOnlineRegistryBrowserViewController.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>

#include <glib.h>

#include <algorithm>

#include <glibmm/main.h>
#include "LumoraCore/CustomIntegrationRegistry.h"

#include "ZRCore/Dispatch.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"

namespace {

using Browser = CustomIntegrationOnlineRegistryBrowserViewController;

constexpr const char* kInstalledImage = "emblem-ok-symbolic";
constexpr gint64 kFadeDuration = 200000;  // microseconds

// Both texts are case-folded before a plain substring search, which handles more than ASCII:
// "STRASSE" is found in "Straße", since ß folds to "ss". An empty part is found in every text. The
// folded strings belong to this function and are freed before it returns.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    gchar* foldedText = g_utf8_casefold(text.c_str(), -1);
    gchar* foldedPart = g_utf8_casefold(part.c_str(), -1);
    const bool found = std::string_view(foldedText).find(foldedPart) != std::string_view::npos;
    g_free(foldedText);
    g_free(foldedPart);
    return found;
}

// Shows the view and brings it from clear to opaque.
void showWithFadeIn(Gtk::Widget& view) {
    // Opacity goes to zero before the view becomes visible, otherwise it could flash at full
    // strength for a frame.
    view.set_opacity(0);
    view.set_visible(true);
    // The start time is shared with the callback because it has to survive from one frame to the
    // next. Zero means that no frame has come yet.
    auto start = std::make_shared<gint64>(0);
    view.add_tick_callback([&view, start](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        const gint64 now = clock->get_frame_time();
        // Time counts from the first frame drawn, not from the call, so a delay before that frame
        // does not shorten the fade.
        if (*start == 0) {
            *start = now;
        }
        // With a duration of 200000, a frame 50000 microseconds after the first gives 0.25 and one
        // at 250000 is held at 1.0.
        const double progress = std::min(1.0, static_cast<double>(now - *start) / kFadeDuration);
        view.set_opacity(progress);
        // Returning false at full opacity removes the tick callback, so the widget stops asking
        // for frames.
        return progress < 1.0;
    });
    // Without frames (an unmapped sheet) the view is still shown whole.
    if (!view.get_mapped()) {
        view.set_opacity(1);
    }
}

// The label is managed, so the box it is appended to owns it; the reference is good only while the
// label stays in that box.
Gtk::Label& addLabel(Gtk::Box& box, const std::string& name, std::initializer_list<const char*> classes) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_name(name);
    label->set_xalign(0);
    for (const char* css : classes) {
        label->add_css_class(css);
    }
    box.append(*label);
    return *label;
}

}  // namespace

// Formats the date in the local time zone, so the same moment can show as different days on
// different machines. The day has no leading zero, as in "Mar 5, 2024".
std::string Browser::Wrapper::lastUpdate() const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(entry.lastUpdateDate().time_since_epoch()).count();
    GDateTime* date = g_date_time_new_from_unix_local(seconds);
    // GLib returns null for a time outside the range it can represent; the row then shows an empty
    // date.
    if (!date) {
        return {};
    }
    gchar* text = g_date_time_format(date, "%b %-d, %Y");
    std::string result = text ? text : "";
    g_free(text);
    g_date_time_unref(date);
    return result;
}

// Builds the whole sheet once, before there are any entries. Children are managed by their
// containers, and the pointers kept in the members are for later use, not ownership.
Browser::CustomIntegrationOnlineRegistryBrowserViewController() {
    window_->set_name("customIntegrationRegistryBrowser");
    window_->set_title(Localized("Custom Integrations Market"));
    window_->set_default_size(620, 520);
    window_->set_modal(true);
    // Returning true stops GTK's default handling, which would destroy the window while this
    // object still points to it. Connecting with false puts this handler ahead of the default one.
    window_->signal_close_request().connect(
        [this] {
            done();
            return true;
        },
        false);

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_margin(18);

    _searchField = Gtk::make_managed<Gtk::SearchEntry>();
    _searchField->set_name("registrySearch");
    // The entry's own setter is not the search entry's in this gtkmm.
    _searchField->set_property("placeholder-text",
                               Glib::ustring(Localized("Search by name, site or description")));
    _searchField->signal_search_changed().connect([this] { search(); });
    box->append(*_searchField);

    _mainProgressIndicator = Gtk::make_managed<Gtk::Spinner>();
    _mainProgressIndicator->set_name("registryLoading");
    _mainProgressIndicator->set_size_request(32, 32);
    _mainProgressIndicator->set_vexpand(true);
    _mainProgressIndicator->set_valign(Gtk::Align::CENTER);
    box->append(*_mainProgressIndicator);

    _tableView = Gtk::make_managed<Gtk::ListBox>();
    _tableView->set_name("registryEntries");
    _tableView->set_selection_mode(Gtk::SelectionMode::SINGLE);
    _tableView->add_css_class("boxed-list");
    // The filter is asked by row index, which is why rows and wrappers_ must keep the same order.
    _tableView->set_filter_func([this](Gtk::ListBoxRow* row) { return isListed(row->get_index()); });
    // This also fires when code changes the selection, so selectRow and unselect_all need no
    // button update of their own.
    _tableView->signal_selected_rows_changed().connect([this] { updateInstallButton(); });
    scroll_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll_->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll_->set_vexpand(true);
    scroll_->set_child(*_tableView);
    box->append(*scroll_);

    _agreementLabel = Gtk::make_managed<Gtk::Label>(Localized(
        "Integrations in the market are written by the community. An integration runs its script on "
        "the pages it serves: install only those you trust."));
    _agreementLabel->set_name("registryAgreement");
    _agreementLabel->set_wrap(true);
    _agreementLabel->set_xalign(0);
    _agreementLabel->add_css_class("dim-label");
    _agreementLabel->add_css_class("caption");
    box->append(*_agreementLabel);

    _lineView = Gtk::make_managed<Gtk::Separator>();
    box->append(*_lineView);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    _helpButton = Gtk::make_managed<Gtk::Button>();
    _helpButton->set_icon_name("help-browser-symbolic");
    _helpButton->set_tooltip_text(Localized("Help"));
    _helpButton->set_name("registryHelp");
    _helpButton->signal_clicked().connect([this] { showHelp(); });
    buttons->append(*_helpButton);
    _installationProgressIndicator = Gtk::make_managed<Gtk::Spinner>();
    _installationProgressIndicator->set_name("registryInstalling");
    _installationProgressIndicator->set_hexpand(true);
    _installationProgressIndicator->set_halign(Gtk::Align::END);
    buttons->append(*_installationProgressIndicator);
    installButton_ = Gtk::make_managed<Gtk::Button>(Localized("Install..."));
    installButton_->set_name("registryInstall");
    installButton_->signal_clicked().connect([this] { install(); });
    buttons->append(*installButton_);
    _doneButton = Gtk::make_managed<Gtk::Button>(Localized("Done"));
    _doneButton->set_name("registryDone");
    _doneButton->add_css_class("suggested-action");
    _doneButton->signal_clicked().connect([this] { done(); });
    buttons->append(*_doneButton);
    box->append(*buttons);
    window_->set_child(*box);

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            // Escape does not close the sheet during an installation, matching the Done button,
            // which setControlsEnabled turns off for that time.
            if (key == GDK_KEY_Escape && !installing_) {
                done();
                return true;
            }
            return false;
        },
        false);
    window_->add_controller(keys);
    // With nothing selected yet, this leaves the button insensitive from the start.
    updateInstallButton();
}

Browser::~CustomIntegrationOnlineRegistryBrowserViewController() {
    *alive_ = false;
    // GTK destroys the window; its wrapper goes with it.
    window_->destroy();
}

// The views that stay hidden until entries have arrived. The list is covered by its scroll view;
// the install button is handled separately by both users of this list.
std::vector<Gtk::Widget*> Browser::hideableViews() const {
    return {_searchField, scroll_, _doneButton, _lineView, _agreementLabel, _helpButton};
}

// The presenter is kept as a plain pointer and is not owned. It is set before the fetch starts,
// since install and removal use it to reload the pane.
void Browser::present(ZRCustomIntegrationsPreferencesViewController& presenter) {
    presenter_ = &presenter;
    presenter.presentSheet(*window_);
    refresh();
}

// Leaves only the spinner in sight until didReload answers. The views come back only on success;
// after a failure the sheet has nothing to show and closes with the alert.
void Browser::refresh() {
    for (auto* view : hideableViews()) {
        view->set_visible(false);
    }
    installButton_->set_visible(false);
    loading_ = true;
    _mainProgressIndicator->set_visible(true);
    _mainProgressIndicator->start();
    // The callback may come after the browser was destroyed, so it must check alive before it
    // touches this.
    std::weak_ptr<bool> alive = alive_;
    CustomIntegrationsOnlineRegistry::shared().reload(
        [this, alive](const CustomIntegrationsOnlineRegistry::Result& result) {
            if (auto living = alive.lock(); living && *living) {
                didReload(result);
            }
        });
}

// Takes either an error text or the list of entries. An error ends in an alert whose dismissal
// closes the sheet; entries replace all earlier rows.
void Browser::didReload(const CustomIntegrationsOnlineRegistry::Result& result) {
    loading_ = false;
    if (const auto* error = std::get_if<std::string>(&result)) {
        _mainProgressIndicator->stop();
        ZRAlert alert;
        alert.setAlertStyle(ZRAlert::Style::Warning);
        alert.setMessageText(Localized("The custom integrations market could not be loaded."));
        alert.setInformativeText(*error);
        std::weak_ptr<bool> alive = alive_;
        alert.beginSheetModal(window_, [this, alive](int) {
            if (auto living = alive.lock(); living && *living) {
                done();
            }
        });
        return;
    }
    // Read once for the whole list. Entries are matched by UUID alone, so an installed integration
    // counts as installed whatever its version.
    const auto installed = CustomIntegrationRegistry::shared().identifiers();
    // The wrappers go before the rows. Removing a selected row can signal a selection change while
    // wrappers_ is already empty, and selectedRow's range check covers that moment.
    wrappers_.clear();
    while (Gtk::Widget* child = _tableView->get_first_child()) {
        _tableView->remove(*child);
    }
    for (const auto& entry : std::get<std::vector<Entry>>(result)) {
        const bool isInstalled =
            std::find(installed.begin(), installed.end(), entry.integrationUUID) != installed.end();
        // The wrapper must exist before its row is appended, because the filter and updateRow both
        // look it up by the row's index.
        wrappers_.push_back(Wrapper{entry, isInstalled});

        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        line->set_margin_top(8);
        line->set_margin_bottom(8);
        line->set_margin_start(12);
        line->set_margin_end(12);
        auto* status = Gtk::make_managed<Gtk::Image>();
        status->set_name("status");
        status->set_pixel_size(16);
        status->set_size_request(16, 16);
        status->set_valign(Gtk::Align::START);
        line->append(*status);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        texts->set_hexpand(true);
        addLabel(*texts, "name", {"heading"}).set_text(entry.name);
        auto& comment = addLabel(*texts, "comment", {});
        comment.set_text(entry.comment);
        comment.set_wrap(true);
        // An empty comment is hidden, so it takes no space between the name and the details.
        comment.set_visible(!entry.comment.empty());
        addLabel(*texts, "details", {"dim-label", "caption"})
            .set_text(LocalizedFormat("%@ · version %@ · updated %@",
                                      {entry.host, entry.version, wrappers_.back().lastUpdate()}));
        line->append(*texts);
        // The status image has to stay the first child of the line and this label the last:
        // updateRow finds them by those positions.
        auto& installedText = addLabel(*line, "installed", {"dim-label", "caption"});
        installedText.set_valign(Gtk::Align::START);
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_child(*line);
        _tableView->append(*row);
        // Only now can the row be found by index. The new row is the last one, so with three
        // wrappers this fills row 2.
        updateRow(wrappers_.size() - 1);
    }
    for (auto* view : hideableViews()) {
        showWithFadeIn(*view);
    }
    showWithFadeIn(*installButton_);
    _mainProgressIndicator->stop();
    _mainProgressIndicator->set_visible(false);
    // Typing searches at once; and a list that took the focus would choose its first row.
    _searchField->grab_focus();

    // The exchange clears the wish before the search, so a later refresh does not select the entry
    // again. An entry that is not in the list leaves the selection as it was.
    if (const auto wanted = std::exchange(_selectEntryAfterRefresh, std::nullopt)) {
        for (std::size_t index = 0; index < wrappers_.size(); ++index) {
            if (wrappers_[index].entry.integrationUUID == wanted->integrationUUID) {
                selectRow(index);
                break;
            }
        }
    }
    updateInstallButton();
}

// Brings the icon and text of one row in line with its wrapper, both on building the list and
// after an install or removal. The index must be valid in wrappers_.
void Browser::updateRow(std::size_t index) {
    auto* row = _tableView->get_row_at_index(static_cast<int>(index));
    if (!row) {
        return;
    }
    auto* line = dynamic_cast<Gtk::Box*>(row->get_child());
    auto* status = dynamic_cast<Gtk::Image*>(line->get_first_child());
    auto* installedText = dynamic_cast<Gtk::Label*>(line->get_last_child());
    const bool isInstalled = wrappers_[index].isInstalled;
    if (isInstalled) {
        status->set_from_icon_name(kInstalledImage);
        status->add_css_class("success");
    } else {
        status->clear();
    }
    installedText->set_text(isInstalled ? Localized("Installed.") : Localized("Not installed."));
}

// Label and sensitivity both come from the selection: no row gives an insensitive "Install...", an
// installed one "Uninstall...". During an installation the button stays insensitive whatever is
// selected.
void Browser::updateInstallButton() {
    const auto selected = selectedRow();
    installButton_->set_label(selected && wrappers_[*selected].isInstalled ? Localized("Uninstall...")
                                                                           : Localized("Install..."));
    installButton_->set_sensitive(selected.has_value() && !installing_);
}

// The filter text must occur whole in one of the three fields. Words spread over name and host do
// not match, so "video example" fails for a name "Video" with host "example".
bool Browser::isListed(std::size_t index) const {
    if (!hasFilter_) {
        return true;
    }
    if (index >= wrappers_.size()) {
        return false;
    }
    const auto& entry = wrappers_[index].entry;
    return containsIgnoringCase(entry.name, filter_) || containsIgnoringCase(entry.host, filter_) ||
           containsIgnoringCase(entry.comment, filter_);
}

// Applies the same test as the list's own filter, so the result matches what is shown without
// asking the widgets.
std::vector<std::size_t> Browser::listedRows() const {
    std::vector<std::size_t> listed;
    for (std::size_t index = 0; index < wrappers_.size(); ++index) {
        if (isListed(index)) {
            listed.push_back(index);
        }
    }
    return listed;
}

std::optional<std::size_t> Browser::selectedRow() const {
    auto* row = _tableView->get_selected_row();
    // A row counts as selected only if it has a wrapper, so callers can index wrappers_ with the
    // result unchecked.
    if (!row || row->get_index() < 0 || static_cast<std::size_t>(row->get_index()) >= wrappers_.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row->get_index());
}

// An index past the end or a row hidden by the filter is ignored, and the present selection stays.
void Browser::selectRow(std::size_t index) {
    if (auto* row = _tableView->get_row_at_index(static_cast<int>(index)); row && isListed(index)) {
        _tableView->select_row(*row);
    }
}

// Runs for each change of the search text. The selection is read first, because what happens to it
// depends on the row chosen before the filter changed.
void Browser::search() {
    const std::string text = _searchField->get_text();
    const auto selected = selectedRow();
    if (text.empty()) {
        // The flag, not the text, decides whether filtering is on, so both are reset before the
        // list is asked to filter again. With the filter off, selectRow below can reach every row:
        // row 2 of 5 moves to row 3, while the last row stays selected.
        hasFilter_ = false;
        filter_.clear();
        _tableView->invalidate_filter();
        // The next row of the whole list.
        if (selected && *selected + 1 < wrappers_.size()) {
            selectRow(*selected + 1);
        }
        return;
    }
    hasFilter_ = true;
    filter_ = text;  // as typed: a space is part of what is searched
    _tableView->invalidate_filter();
    // A row the filter hides is no longer chosen.
    if (selected && !isListed(*selected)) {
        _tableView->unselect_all();
    }
}

// The install button is left out because its state also depends on the selection; install sets it
// directly and updateInstallButton restores it.
void Browser::setControlsEnabled(bool enabled) {
    for (Gtk::Widget* control : std::initializer_list<Gtk::Widget*>{_searchField, _tableView, _doneButton}) {
        control->set_sensitive(enabled);
    }
}

// One button serves both directions, chosen by the installed state of the selected row. Installing
// finishes in a callback; removal is done before this returns.
void Browser::install() {
    const auto selected = selectedRow();
    if (!selected || installing_) {
        return;
    }
    // The index is kept for the callback, so the result goes to the row that was started and not
    // to whatever is selected by then.
    const std::size_t index = *selected;
    if (!wrappers_[index].isInstalled) {
        // Set before the request goes out: it blocks a second install, and updateInstallButton
        // reads it.
        installing_ = true;
        setControlsEnabled(false);
        installButton_->set_sensitive(false);
        _installationProgressIndicator->start();
        std::weak_ptr<bool> alive = alive_;
        // The callback holds its own copy of the entry, for the alert text and for didInstall.
        const Entry entry = wrappers_[index].entry;
        CustomIntegrationsOnlineRegistry::shared().install(
            entry, [this, alive, index, entry](const std::optional<std::string>& error) {
                auto living = alive.lock();
                if (!living || !*living) {
                    return;
                }
                // Must be cleared before updateInstallButton, which would otherwise leave the
                // button insensitive.
                installing_ = false;
                setControlsEnabled(true);
                _installationProgressIndicator->stop();
                if (error) {
                    updateInstallButton();
                    ZRAlert alert;
                    alert.setAlertStyle(ZRAlert::Style::Warning);
                    alert.setMessageText(
                        LocalizedFormat("The integration “%@” could not be installed.", {entry.name}));
                    alert.setInformativeText(*error);
                    alert.beginSheetModal(window_, [](int) {});
                    // After a failure the row stays marked as not installed and the user can try
                    // again; neither the presenter nor didInstall hears of it.
                    return;
                }
                wrappers_[index].isInstalled = true;
                updateRow(index);
                updateInstallButton();
                // The pane reloads before didInstall runs, so that handler finds it already asked
                // to show the new integration.
                if (presenter_) {
                    presenter_->reload();
                }
                if (didInstall) {
                    didInstall(entry);
                }
            });
        return;
    }
    // The registry is asked again for the integration itself, since the wrapper holds only the
    // catalogue's entry. Without one the row is left as it is.
    const auto integration =
        CustomIntegrationRegistry::shared().integration(wrappers_[index].entry.integrationUUID);
    if (!integration) {
        return;
    }
    CustomIntegrationRegistry::shared().removeIntegration(*integration);
    wrappers_[index].isInstalled = false;
    updateRow(index);
    updateInstallButton();
    if (presenter_) {
        presenter_->reload();
    }
}

// The Done button, Escape, the close request and the failure alert all end here. The closed_ flag
// makes further calls do nothing, so didClose is scheduled once at most.
void Browser::done() {
    if (closed_) {
        return;
    }
    closed_ = true;
    window_->set_visible(false);
    // The handler may let go of this browser: it runs after this call
    // returned, from an idle source of its own, never inside a frame of the
    // window that goes.
    if (didClose) {
        // The handler is copied into the idle callback because it may destroy this browser, and
        // the didClose member with it, while it is running. If the browser goes first, the handler
        // is not called.
        Glib::signal_idle().connect_once([handler = didClose, alive = std::weak_ptr<bool>(alive_)] {
            if (auto living = alive.lock(); living && *living) {
                handler();
            }
        });
    }
}

void Browser::showHelp() {
    HelpBookManager::shared().openPage("custom_integration_market", "html");
}
