/*
 * Shows the registry's integrations as a list beside an editor for the selected one, with a notice
 * above for updates that came from the online registry. The list's rows and rows_ run in parallel:
 * the same index means the same integration in both, and code that changes one must change the
 * other. rows_ shares its records with the registry, so an edit in a field changes the record
 * itself and save() stores it. showSelection() moves a record into the fields and the fields'
 * handlers move edits back, with showing_ keeping the first from setting off the second.
 */
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"

#include <gdk/gdk.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <algorithm>

#include "VarquineCore/VQAnalytics.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ui/preferences/ZRPreferencesLayout.h"
#include "ui/preferences/custom_integrations/CustomIntegrationOnlineRegistryBrowserViewController.h"
#include "ui/preferences/custom_integrations/CustomIntegrationSubmissionViewController.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"
#include "ui/preferences/custom_integrations/ZRCustomIntegrationImportSheet.h"
#include "ui/preferences/custom_integrations/ZRCustomIntegrationsConsoleViewController.h"
#include "ui/preferences/custom_integrations/ZRScriptEditor.h"

namespace {

// The prefix that joins the menu entries to their actions. The menu names and the group inserted
// into the page must both use it, or the entries find no action.
constexpr const char* kActionGroup = "integrations";

// The C call takes pairs of property and value; the -1 ends the list.
void setAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);
}

void beep(Gtk::Widget& widget) {
    widget.error_bell();
}

void showFailure(const std::string& message, const std::string& detail) {
    ZRAlert alert;
    alert.setAlertStyle(ZRAlert::Style::Warning);
    alert.setMessageText(message);
    alert.setInformativeText(detail);
    alert.addOKButton();
    alert.show(nullptr);
}

// A file is offered when either rule fits, so one with the right suffix appears even if its MIME
// type is not known to the system.
Glib::RefPtr<Gtk::FileFilter> integrationFilter() {
    auto filter = Gtk::FileFilter::create();
    filter->set_name(Localized("Custom Integrations"));
    filter->add_suffix(ZRCustomIntegrationsPreferencesViewController::kFileExtension);
    filter->add_mime_type("application/x-lumora-integration");
    return filter;
}

// The button shows no text, so the tooltip is also given to assistive technology as its name. The
// button is managed: the container it is put in owns it.
Gtk::Button* iconButton(const char* icon, const std::string& tooltip, const char* name) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_icon_name(icon);
    button->set_tooltip_text(tooltip);
    button->set_name(name);
    setAccessibleLabel(*button, tooltip);
    return button;
}

// The panels live until they answer.
std::vector<Glib::RefPtr<Gtk::FileChooserNative>>& openPanels() {
    static std::vector<Glib::RefPtr<Gtk::FileChooserNative>> panels;
    return panels;
}

// Returns as soon as the panel is on screen; chosen runs later, from the main loop, and only if
// the user accepted a file with a local path.
void runPanel(const Glib::RefPtr<Gtk::FileChooserNative>& panel,
              std::function<void(std::filesystem::path)> chosen) {
    openPanels().push_back(panel);
    panel->signal_response().connect([panel, chosen = std::move(chosen)](int response) {
        auto& panels = openPanels();
        // Taken off the list before the answer is looked at, so a cancelled panel goes as well.
        // The handler's own reference keeps the panel usable for get_file() below.
        panels.erase(std::remove(panels.begin(), panels.end(), panel), panels.end());
        if (response != Gtk::ResponseType::ACCEPT) {
            return;
        }
        auto file = panel->get_file();
        // A location without a local path, such as some remote ones, gives an empty string and is
        // passed over.
        if (file && !file->get_path().empty()) {
            chosen(file->get_path());
        }
    });
    panel->show();
}

}  // namespace

ZRCustomIntegrationsPreferencesViewController::ZRCustomIntegrationsPreferencesViewController() = default;

// Defined in this file because destroying the unique_ptr fields needs their complete types, whose
// headers are included above.
ZRCustomIntegrationsPreferencesViewController::~ZRCustomIntegrationsPreferencesViewController() {
    // The view may go after the pane's own fields: it tells the pane nothing more.
    selectionConnection_.disconnect();
}

std::string ZRCustomIntegrationsPreferencesViewController::paneName() const {
    return Localized("Custom Integrations");
}

// Builds the page from top to bottom, connects the fields, then hands the page over with
// setView(). The pointers kept in fields, such as list_ and nameField_, are to managed widgets
// that the page owns, so they hold only as long as the view does.
void ZRCustomIntegrationsPreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();
    page->set_spacing(18);

    auto* intro = Gtk::make_managed<Gtk::Label>(Localized(
        "Custom integrations are scripts that teach Lumora new sites. A script runs on the pages whose "
        "address matches its pattern and returns the addresses of the media to download."));
    intro->set_xalign(0);
    intro->set_wrap(true);
    intro->add_css_class("dim-label");
    page->append(*intro);

    auto* notice = Gtk::make_managed<Gtk::Frame>();
    notice->set_name("integrationUpdates");
    auto* noticeBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    noticeBox->set_margin(10);
    noticeBox->set_margin_start(12);
    auto* noticeIcon = Gtk::make_managed<Gtk::Image>();
    noticeIcon->set_from_icon_name("software-update-available-symbolic");
    noticeIcon->set_valign(Gtk::Align::START);
    noticeIcon->add_css_class("dim-label");
    noticeBox->append(*noticeIcon);
    // showUpdates() empties and refills this box. Its first child is the heading and the others
    // are one label per update, which updateNoticeLines() counts on.
    updateLines_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    updateLines_->set_hexpand(true);
    noticeBox->append(*updateLines_);
    auto* closeNotice = iconButton("window-close-symbolic", Localized("Close"), "closeUpdateNotice");
    closeNotice->add_css_class("flat");
    closeNotice->set_valign(Gtk::Align::START);
    closeNotice->signal_clicked().connect([this] { closeUpdateNotice(); });
    noticeBox->append(*closeNotice);
    notice->set_child(*noticeBox);
    setAccessibleLabel(*notice, Localized("Updated Integrations"));
    updateNotice_ = notice;
    page->append(*notice);

    auto* columns = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 18);
    columns->set_vexpand(true);

    // The list and its buttons.
    auto* listColumn = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    listColumn->set_size_request(220, -1);
    auto* listScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without sideways scrolling a long name is cut with an ellipsis by the labels from
    // appendRow() and does not widen the list.
    listScroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    listScroller->set_vexpand(true);
    listScroller->set_has_frame(false);
    list_ = Gtk::make_managed<Gtk::ListBox>();
    list_->set_name("integrationList");
    list_->add_css_class("boxed-list");
    list_->set_valign(Gtk::Align::START);
    list_->set_selection_mode(Gtk::SelectionMode::SINGLE);
    setAccessibleLabel(*list_, Localized("Custom Integrations"));
    auto* placeholder = Gtk::make_managed<Gtk::Label>(Localized("No integrations"));
    placeholder->add_css_class("dim-label");
    placeholder->set_margin(18);
    list_->set_placeholder(*placeholder);
    // Kept so that the destructor can cut it. The handler covers clicks and keys, and also changes
    // made by code through select_row() or by removing the selected row.
    selectionConnection_ = list_->signal_selected_rows_changed().connect([this] { showSelection(); });
    listScroller->set_child(*list_);
    listColumn->append(*listScroller);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    addButton_ = Gtk::make_managed<Gtk::MenuButton>();
    addButton_->set_icon_name("list-add-symbolic");
    addButton_->set_name("addIntegration");
    addButton_->set_tooltip_text(Localized("Add Integration"));
    setAccessibleLabel(*addButton_, Localized("Add Integration"));
    auto menu = Gio::Menu::create();
    menu->append(Localized("Import From Custom Integrations Market..."),
                 std::string(kActionGroup) + ".market");
    menu->append(Localized("Import From File..."), std::string(kActionGroup) + ".import-file");
    menu->append(Localized("Create New"), std::string(kActionGroup) + ".create");
    addButton_->set_menu_model(menu);
    removeButton_ = iconButton("list-remove-symbolic", Localized("Remove Integration"), "removeIntegration");
    exportButton_ = iconButton("document-save-symbolic", Localized("Export..."), "exportIntegration");
    submitButton_ = iconButton("mail-send-symbolic", Localized("Submit..."), "submitIntegration");
    removeButton_->signal_clicked().connect([this] { removeSelected(); });
    exportButton_->signal_clicked().connect([this] { chooseExportFile(); });
    submitButton_->signal_clicked().connect([this] { submitSelected(); });
    buttons->append(*addButton_);
    buttons->append(*removeButton_);
    buttons->append(*exportButton_);
    buttons->append(*submitButton_);
    listColumn->append(*buttons);
    columns->append(*listColumn);

    // The selected integration.
    auto* detailColumn = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    detailColumn->set_hexpand(true);
    auto* fields = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    Gtk::ListBox& group = ZRPreferencesLayout::addGroup(*fields, {});
    group.set_margin_top(0);
    nameField_ = Gtk::make_managed<Gtk::Entry>();
    nameField_->set_name("integrationName");
    nameField_->set_hexpand(true);
    nameField_->set_width_chars(24);
    patternField_ = Gtk::make_managed<Gtk::Entry>();
    patternField_->set_name("integrationPattern");
    patternField_->set_hexpand(true);
    patternField_->set_width_chars(24);
    patternField_->add_css_class("monospace");
    patternField_->set_placeholder_text("^https://www\\.example\\.com/watch/");
    delayField_ = Gtk::make_managed<Gtk::SpinButton>();
    delayField_->set_name("integrationDelay");
    // The range also limits what is shown: a record with a longer delay appears with the maximum.
    // The record keeps its own value until the user changes the field, because showing_ is set
    // while it is filled in.
    delayField_->set_range(0, static_cast<double>(CustomIntegration::kMaximumPostLoadDelay));
    delayField_->set_increments(1, 5);
    delayField_->set_digits(0);
    ZRPreferencesLayout::addRow(group, Localized("Name"), *nameField_);
    ZRPreferencesLayout::addRow(group, Localized("URL Pattern"), *patternField_,
                                Localized("A regular expression, matched regardless of case"));
    ZRPreferencesLayout::addRow(group, Localized("Delay"), *delayField_,
                                Localized("Seconds to wait after the page loaded before the script runs"));
    detailColumn->append(*fields);

    auto* scriptHeading = Gtk::make_managed<Gtk::Label>(Localized("Script"));
    scriptHeading->set_xalign(0);
    scriptHeading->add_css_class("heading");
    detailColumn->append(*scriptHeading);
    editor_ = std::make_unique<ZRScriptEditor>();
    editor_->textView().set_name("integrationScript");
    setAccessibleLabel(editor_->textView(), Localized("Script"));
    editor_->widget().set_size_request(-1, 220);
    detailColumn->append(editor_->widget());
    // The details and the note below share the space beside the list; showSelection() makes
    // exactly one of them visible.
    details_ = detailColumn;

    auto* emptyNote =
        Gtk::make_managed<Gtk::Label>(Localized("Select an integration, or add one with the + button."));
    emptyNote->add_css_class("dim-label");
    emptyNote->set_hexpand(true);
    emptyNote->set_vexpand(true);
    emptyNote_ = emptyNote;
    columns->append(*detailColumn);
    columns->append(*emptyNote);
    page->append(*columns);

    auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* help = iconButton("help-browser-symbolic", Localized("Help"), "integrationsHelp");
    help->signal_clicked().connect([this] { showHelp(); });
    auto* console = Gtk::make_managed<Gtk::Button>(Localized("Show Console"));
    console->set_name("showConsole");
    console->set_halign(Gtk::Align::END);
    console->set_hexpand(true);
    console->signal_clicked().connect([this] { showConsole(); });
    footer->append(*help);
    footer->append(*console);
    page->append(*footer);

    // set_text() in showSelection() sets this signal off too. Without the test of showing_, merely
    // selecting an integration would clear isFromOnlineRegistry and shut it out of the registry's
    // updates.
    nameField_->signal_changed().connect([this] {
        if (auto integration = selectedIntegration(); integration && !showing_) {
            integration->name = nameField_->get_text();
            // Edited here, it is the user's own: the registry's updates leave it alone.
            integration->isFromOnlineRegistry = false;
            // A selected integration implies a selected index, so the optional holds a value here.
            updateRowTexts(*selectedIndex());
        }
    });
    patternField_->signal_changed().connect([this] {
        if (auto integration = selectedIntegration(); integration && !showing_) {
            integration->setUrlRegex(patternField_->get_text());
            // Edited here, it is the user's own: the registry's updates leave it alone.
            integration->isFromOnlineRegistry = false;
            updateRowTexts(*selectedIndex());
        }
        // Outside the condition, so the colouring follows the text in any case. It judges the
        // record's pattern and not the field's text, and must therefore come after setUrlRegex().
        updatePatternStyle();
    });
    // The row shows the name and the pattern but not the delay, so no row text needs renewing.
    delayField_->signal_value_changed().connect([this] {
        if (auto integration = selectedIntegration(); integration && !showing_) {
            integration->postLoadDelay = static_cast<std::int64_t>(delayField_->get_value_as_int());
            // Edited here, it is the user's own: the registry's updates leave it alone.
            integration->isFromOnlineRegistry = false;
        }
    });
    // A script edit is saved at once. The handlers of the name, the pattern and the delay change
    // the record in memory and leave the saving to a later save(), such as the one in
    // savePreferences().
    editor_->signalChanged().connect([this] {
        if (auto integration = selectedIntegration(); integration && !showing_) {
            integration->code = editor_->text();
            // Edited here, it is the user's own: the registry's updates leave it alone.
            integration->isFromOnlineRegistry = false;
            CustomIntegrationRegistry::shared().save();
        }
    });

    auto actions = Gio::SimpleActionGroup::create();
    actions->add_action("create", [this] { createIntegration(); });
    actions->add_action("import-file", [this] { chooseImportFile(); });
    actions->add_action("market", [this] { showRegistryBrowser(); });
    // Actions are looked up from a widget towards its ancestors, so a group on the page reaches
    // the menu of the add button inside it.
    page->insert_action_group(kActionGroup, actions);

    // The page is moved away here: whatever needs it, like the action group, has to come before.
    setView(std::move(page));
    // No row exists before reload(), so this sets the empty state: the note visible, the details
    // hidden and the buttons for a selected integration disabled.
    showSelection();

    auto& registry = CustomIntegrationsOnlineRegistry::shared();
    // Listens to this registry object's notifications. The rows are brought up to date before the
    // notice, so the list already has the new records when the notice names them.
    updatesObserver_ = NotificationCenter::defaultCenter().addObserver(
        CustomIntegrationsOnlineRegistry::kUpdatesDidChangeNotification, &registry,
        [this](const Notification&) {
            adoptReplacedIntegrations();
            showUpdates();
        });
    // Updates that arrived before the pane was built sent their notification too early for the
    // observer, so they are shown now.
    showUpdates();
}

// Rebuilds the notice from the registry's pending updates; with none it empties the box and hides
// the frame. It can be called as often as needed, since nothing from an earlier call is kept.
void ZRCustomIntegrationsPreferencesViewController::showUpdates() {
    // Removing a child changes the sibling chain, so the loop asks for the first child anew until
    // there is none.
    while (Gtk::Widget* child = updateLines_->get_first_child()) {
        updateLines_->remove(*child);
    }
    const auto& updates = CustomIntegrationsOnlineRegistry::shared().updates();
    updateNotice_->set_visible(!updates.empty());
    if (updates.empty()) {
        return;
    }
    auto* heading = Gtk::make_managed<Gtk::Label>(
        updates.size() == 1 ? Localized("An integration was updated from the Custom Integrations Market:")
                            : Localized("Integrations were updated from the Custom Integrations Market:"));
    heading->set_xalign(0);
    heading->set_wrap(true);
    heading->add_css_class("heading");
    updateLines_->append(*heading);
    for (const auto& update : updates) {
        // For an integration named Clips that went from 1.0 to 1.2, the line reads “Clips” from
        // version 1.0 to 1.2.
        auto* line = Gtk::make_managed<Gtk::Label>(LocalizedFormat(
            "“%@” from version %@ to %@", {update.name.empty() ? Localized("Untitled") : update.name,
                                           update.oldVersion, update.newVersion}));
        line->set_xalign(0);
        line->set_wrap(true);
        line->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        line->add_css_class("dim-label");
        updateLines_->append(*line);
    }
}

// Reads the lines back from the labels, so it tells what is on screen and not what the registry
// holds. A hidden notice, or one not built yet, gives an empty list.
std::vector<std::string> ZRCustomIntegrationsPreferencesViewController::updateNoticeLines() const {
    std::vector<std::string> lines;
    if (!updateNotice_ || !updateNotice_->get_visible()) {
        return lines;
    }
    // The first child is the heading.
    for (Gtk::Widget* child = updateLines_->get_first_child(); child; child = child->get_next_sibling()) {
        if (child != updateLines_->get_first_child()) {
            // The cast to a reference throws if the child is not a label, so showUpdates() must
            // put nothing else in the box.
            lines.push_back(dynamic_cast<Gtk::Label&>(*child).get_text());
        }
    }
    return lines;
}

// Clears the pending updates in the registry first; showUpdates() then finds none and hides the
// notice. Hiding the frame alone would bring the same updates back at the next refresh.
void ZRCustomIntegrationsPreferencesViewController::closeUpdateNotice() {
    CustomIntegrationsOnlineRegistry::shared().dismissUpdates();
    showUpdates();
}

// Swaps records that an update has replaced into the rows that showed the old ones. Rows are
// neither added nor removed, so the indexes and the selection stay as they are.
void ZRCustomIntegrationsPreferencesViewController::adoptReplacedIntegrations() {
    const auto selected = selectedIndex();
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        // The identifier outlives the replacement, so it finds the new record from the old one.
        auto current = CustomIntegrationRegistry::shared().integration(rows_[index]->identifier);
        // A replaced record is a new one: edits to the old one would be lost.
        if (!current || current == rows_[index]) {
            continue;
        }
        rows_[index] = std::move(current);
        updateRowTexts(index);
        // Only the selected integration is in the fields, so they are filled again just for it.
        // With no selection the empty optional equals no index.
        if (selected == index) {
            showSelection();
        }
    }
}

// Replaces a browser that is still open with a new one and returns it. The reference is good until
// that browser closes, as didClose then destroys it.
CustomIntegrationOnlineRegistryBrowserViewController&
ZRCustomIntegrationsPreferencesViewController::showRegistryBrowser() {
    view();
    // One sheet at a time: a new presentation replaces one still open.
    if (registryBrowser_) {
        registryBrowser_->done();
    }
    registryBrowser_ = std::make_unique<CustomIntegrationOnlineRegistryBrowserViewController>();
    auto* browser = registryBrowser_.get();
    std::weak_ptr<bool> alive = alive_;
    // Does nothing once the pane is gone, which the weak pointer tells. The comparison is for a
    // replaced browser that closes late: without it, its callback would destroy the newer one now
    // in registryBrowser_.
    browser->didClose = [this, alive, browser] {
        if (auto living = alive.lock(); living && *living && registryBrowser_.get() == browser) {
            registryBrowser_.reset();
        }
    };
    browser->present(*this);
    return *browser;
}

void ZRCustomIntegrationsPreferencesViewController::loadPreferences() {
    view();
    reload();
}

// Stores the registry as a whole, including edits to names, patterns and delays that so far exist
// only in memory.
void ZRCustomIntegrationsPreferencesViewController::savePreferences() {
    CustomIntegrationRegistry::shared().save();
}

// Builds the rows again from the registry and keeps the selection by identifier, since positions
// and record objects may have changed. With B selected among A, B and C, a registry now holding C
// and B selects index 1; if B is gone, index 0 is selected.
void ZRCustomIntegrationsPreferencesViewController::reload() {
    view();
    const auto selected = selectedIntegration();
    // Emptied before the widgets go: removing the selected one sets off showSelection(), which
    // must not find a record at an index that no longer counts. The handle in selected keeps the
    // old record for the comparison below.
    rows_.clear();
    while (Gtk::Widget* child = list_->get_first_child()) {
        list_->remove(*child);
    }
    for (const auto& integration : CustomIntegrationRegistry::shared().integrations()) {
        appendRow(integration);
    }
    if (selected) {
        for (std::size_t index = 0; index < rows_.size(); ++index) {
            if (rows_[index]->identifier == selected->identifier) {
                selectRow(index);
                return;
            }
        }
    }
    // The earlier selection is gone or there was none. An empty list has no row to select, so
    // showSelection() is called directly to clear the fields.
    if (!rows_.empty()) {
        selectRow(0);
    } else {
        showSelection();
    }
}

// Adds to rows_ and to the list in one go, both at the end, which keeps their indexes equal. The
// labels stay empty until updateRowTexts() fills them, the same way it does after an edit.
void ZRCustomIntegrationsPreferencesViewController::appendRow(
    const CustomIntegrationRegistry::Integration& integration) {
    rows_.push_back(integration);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    box->set_margin_top(8);
    box->set_margin_bottom(8);
    box->set_margin_start(12);
    box->set_margin_end(12);
    auto* title = Gtk::make_managed<Gtk::Label>();
    title->set_xalign(0);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    auto* subtitle = Gtk::make_managed<Gtk::Label>();
    subtitle->set_xalign(0);
    subtitle->set_ellipsize(Pango::EllipsizeMode::END);
    subtitle->add_css_class("dim-label");
    subtitle->add_css_class("caption");
    // updateRowTexts() finds the labels by this order: the title first, the subtitle as its next
    // sibling.
    box->append(*title);
    box->append(*subtitle);
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*box);
    list_->append(*row);
    updateRowTexts(rows_.size() - 1);
}

void ZRCustomIntegrationsPreferencesViewController::updateRowTexts(std::size_t index) {
    Gtk::ListBoxRow* row = list_->get_row_at_index(static_cast<int>(index));
    // An index without a row or without a record is ignored, so the method can be called while the
    // two are being changed.
    if (!row || index >= rows_.size()) {
        return;
    }
    // Relies on the structure made in appendRow(), a box with two labels; a change there has to be
    // followed here.
    auto* box = dynamic_cast<Gtk::Box*>(row->get_child());
    auto* title = dynamic_cast<Gtk::Label*>(box->get_first_child());
    auto* subtitle = dynamic_cast<Gtk::Label*>(title->get_next_sibling());
    const auto& integration = *rows_[index];
    title->set_text(integration.name.empty() ? Localized("Untitled") : integration.name);
    subtitle->set_text(integration.urlRegex().empty() ? Localized("No pattern") : integration.urlRegex());
    // The title may be cut with an ellipsis, so the tooltip carries the name in full.
    row->set_tooltip_text(integration.name);
}

// Gives no index before the view is built, without a selection, and while the list still has a row
// that rows_ no longer covers, as happens during reload(). A value it returns can thus be used on
// rows_ without another check.
std::optional<std::size_t> ZRCustomIntegrationsPreferencesViewController::selectedIndex() const {
    if (!list_) {
        return std::nullopt;
    }
    Gtk::ListBoxRow* row = const_cast<Gtk::ListBox*>(list_)->get_selected_row();
    if (!row || row->get_index() < 0 || static_cast<std::size_t>(row->get_index()) >= rows_.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row->get_index());
}

// Hands out the record itself, not a copy of it: what the field handlers write through it is what
// the registry saves. Null means no selection.
CustomIntegrationRegistry::Integration ZRCustomIntegrationsPreferencesViewController::selectedIntegration()
    const {
    const auto index = selectedIndex();
    return index ? rows_[*index] : nullptr;
}

void ZRCustomIntegrationsPreferencesViewController::selectRow(std::size_t index) {
    view();
    if (Gtk::ListBoxRow* row = list_->get_row_at_index(static_cast<int>(index))) {
        list_->select_row(*row);
    }
    // select_row() sends no signal when the row is already selected, as after importing a newer
    // copy of the integration on show. The direct call fills the fields in that case too;
    // otherwise it only repeats the work.
    showSelection();
}

// Brings the details, the buttons and the fields in line with the selection. It reads the record
// and never writes to it, so it may be called more often than needed.
void ZRCustomIntegrationsPreferencesViewController::showSelection() {
    const auto integration = selectedIntegration();
    details_->set_visible(integration != nullptr);
    emptyNote_->set_visible(integration == nullptr);
    removeButton_->set_sensitive(integration != nullptr);
    exportButton_->set_sensitive(integration != nullptr);
    submitButton_->set_sensitive(integration != nullptr);
    // Covers the filling of the fields, whose change signals arrive during the calls. The handlers
    // see the flag and leave the record alone; without it, the fields being cleared or filled
    // would count as edits by the user.
    showing_ = true;
    if (integration) {
        nameField_->set_text(integration->name);
        patternField_->set_text(integration->urlRegex());
        delayField_->set_value(static_cast<double>(integration->postLoadDelay));
        editor_->setText(integration->code);
    } else {
        nameField_->set_text("");
        patternField_->set_text("");
        delayField_->set_value(0);
        editor_->setText("");
    }
    showing_ = false;
    // Needed even after the pattern handler has run: when the old and new patterns are the same
    // text, set_text() may report no change, yet the selection could have gone from an integration
    // to none.
    updatePatternStyle();
}

void ZRCustomIntegrationsPreferencesViewController::updatePatternStyle() {
    const auto integration = selectedIntegration();
    const bool valid = integration && integration->hasValidURLRegex();
    // All three classes are taken off first, so a pattern that turns valid does not keep the look
    // of an invalid one and a missing selection leaves the field plain.
    patternField_->remove_css_class(kValidPatternClass);
    patternField_->remove_css_class(kInvalidPatternClass);
    patternField_->remove_css_class("error");
    if (!integration) {
        return;
    }
    // An empty pattern serves no page: it is shown as wrong as well.
    patternField_->add_css_class(valid ? kValidPatternClass : kInvalidPatternClass);
    if (!valid) {
        patternField_->add_css_class("error");
    }
    patternField_->set_tooltip_text(valid ? "" : Localized("The pattern is not a valid regular expression."));
}

// The new record is made by the registry and gets the last row, hence the last index. The focus
// goes to the name field so that the user can type a name at once.
void ZRCustomIntegrationsPreferencesViewController::createIntegration() {
    view();
    VQAnalytics::reportEvent("lumora.custom.integration.create");
    auto integration = CustomIntegrationRegistry::shared().addIntegration();
    appendRow(integration);
    selectRow(rows_.size() - 1);
    nameField_->grab_focus();
}

void ZRCustomIntegrationsPreferencesViewController::removeSelected() {
    const auto index = selectedIndex();
    if (!index) {
        beep(*list_);
        return;
    }
    // A handle of its own, because the row's entry is erased before the registry is given the
    // record.
    const auto integration = rows_[*index];
    // Record and widget are removed at the same index and one right after the other, so that the
    // two lists match again before a row is selected.
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*index));
    list_->remove(*list_->get_row_at_index(static_cast<int>(*index)));
    CustomIntegrationRegistry::shared().removeIntegration(*integration);
    if (!rows_.empty()) {
        // Selects the integration that moved up into the gap, or the new last one. Removing index
        // 0 of three selects min(0, 1) = 0; removing index 2 selects min(2, 1) = 1.
        selectRow(std::min(*index, rows_.size() - 1));
    } else {
        showSelection();
    }
}

// Reads the file first and adds nothing to the registry yet: the integration waits in the import
// sheet until the user agrees to install it. A file that cannot be read as an integration ends in
// an alert and leaves the list unchanged.
void ZRCustomIntegrationsPreferencesViewController::importIntegration(const URL& from) {
    view();
    CustomIntegration integration;
    try {
        integration = CustomIntegrationRegistry::readIntegration(from);
    } catch (const CustomIntegration::Error& error) {
        ZRLog("Not an integration file: " + from.fileSystemPath().string() + " (" + error.what() + ")");
        ZRAlert alert;
        alert.setMessageText(Localized("Could not import integration."));
        alert.setInformativeText(Localized("Please verify that the file is in correct format."));
        alert.addOKButton();
        alert.runModal();
        return;
    }
    importSheet_ = std::make_unique<ZRCustomIntegrationImportSheet>(
        std::move(integration), [this, alive = std::weak_ptr<bool>(alive_)](bool install) {
            // The answer may come after the pane is gone; importSheet_ and the rows must not be
            // touched then.
            if (!alive.lock()) {
                return;
            }
            // Moved out whatever the answer, so importSheet_ is empty again, while the local
            // pointer keeps the sheet's integration readable until the callback ends.
            auto sheet = std::move(importSheet_);
            if (!install || !sheet) {
                return;
            }
            // From here on the registry's own record is used, so that later edits reach what it
            // saves.
            auto installed = CustomIntegrationRegistry::shared().importIntegration(sheet->integration());
            // A newer copy of an installed integration takes its row.
            for (std::size_t index = 0; index < rows_.size(); ++index) {
                if (rows_[index]->identifier == installed->identifier) {
                    // Found by identifier and replaced in place, so importing the same integration
                    // twice leaves one row. An identifier not in the list falls through to a new
                    // row at the end.
                    rows_[index] = installed;
                    updateRowTexts(index);
                    selectRow(index);
                    return;
                }
            }
            appendRow(installed);
            selectRow(rows_.size() - 1);
        });
    presentSheet(importSheet_->window());
}

// The part common to importing and exporting. Without a window around the pane, the panel simply
// gets no parent.
Glib::RefPtr<Gtk::FileChooserNative> ZRCustomIntegrationsPreferencesViewController::makePanel(
    const std::string& title, Gtk::FileChooser::Action action, const std::string& accept) const {
    auto panel = Gtk::FileChooserNative::create(title, action, accept, Localized("Cancel"));
    panel->add_filter(integrationFilter());
    panel->set_modal(true);
    if (Gtk::Window* parent = window()) {
        panel->set_transient_for(*parent);
    }
    return panel;
}

void ZRCustomIntegrationsPreferencesViewController::chooseImportFile() {
    auto panel =
        makePanel(Localized("Import Integration"), Gtk::FileChooser::Action::OPEN, Localized("Import"));
    runPanel(panel, [this](const std::filesystem::path& path) { importIntegration(URL::fileURL(path)); });
}

// Proposes a file name from the integration's name and leaves the writing to exportSelected(),
// which looks up the selection itself when the answer comes.
void ZRCustomIntegrationsPreferencesViewController::chooseExportFile() {
    const auto integration = selectedIntegration();
    if (!integration) {
        beep(*list_);
        return;
    }
    auto panel =
        makePanel(Localized("Export Integration"), Gtk::FileChooser::Action::SAVE, Localized("Export"));
    // The name is free text and may hold characters that do not belong in a file name, so it is
    // cleaned before the extension is added.
    panel->set_current_name(ZRFileUtilities::sanitizedFileName(integration->name) + "." + kFileExtension);
    runPanel(panel, [this](std::filesystem::path path) {
        // A different extension is kept and the right one added after it: clips becomes clips plus
        // the extension, and clips.txt keeps its .txt in front of it. The += joins the text
        // without a path separator.
        if (path.extension() != std::string(".") + kFileExtension) {
            path += std::string(".") + kFileExtension;
        }
        exportSelected(path);
    });
}

// True means the property list was written. Without a selection it beeps, and on an exception it
// shows the error's text; both return false, so nothing is thrown at the caller for a failed
// write.
bool ZRCustomIntegrationsPreferencesViewController::exportSelected(const std::filesystem::path& to) {
    const auto integration = selectedIntegration();
    if (!integration) {
        beep(*list_);
        return false;
    }
    try {
        PropertyList(integration->dictionaryRepresentation()).writeFile(to);
        return true;
    } catch (const std::exception& error) {
        showFailure(Localized("Could not export integration."), error.what());
        return false;
    }
}

void ZRCustomIntegrationsPreferencesViewController::submitSelected() {
    const auto integration = selectedIntegration();
    if (!integration) {
        beep(*list_);
        return;
    }
    // The sheet shares the selected record. Storing it in submission_ keeps it alive after this
    // method returns.
    submission_ = std::make_unique<CustomIntegrationSubmissionViewController>(integration);
    submission_->setDismissHandler([this, alive = std::weak_ptr<bool>(alive_)] {
        // Let go of the sheet once its handlers have returned.
        DispatchQueue::main().async([this, alive] {
            // Tested inside the queued block, because the pane may be destroyed between the
            // dismissal and the moment the block runs.
            if (alive.lock()) {
                submission_.reset();
            }
        });
    });
    presentSheet(submission_->window());
}

void ZRCustomIntegrationsPreferencesViewController::showHelp() {
    HelpBookManager::shared().openPage("custom_integrations", "html");
}

// The console is made on first use and kept, so a later call brings the same window forward
// instead of opening a second one.
void ZRCustomIntegrationsPreferencesViewController::showConsole() {
    if (!_consoleController) {
        _consoleController = std::make_unique<ZRCustomIntegrationsConsoleViewController>();
    }
    ZRApplication::shared().addWindow(_consoleController->window());
    _consoleController->window().present();
}
