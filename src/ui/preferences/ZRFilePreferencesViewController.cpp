/*
 * Builds the pane of download folder, checkboxes and file-name template, and moves values between
 * its widgets and ZRPreferences. loadView() creates and wires the widgets without values;
 * loadPreferences() then fills them with loading_ set, so that the signals this causes are not
 * taken for the user's changes. A checkbox writes its key as soon as it is toggled. The template
 * lives in field_ and is written when editing ends with an accepted token, when a token comes from
 * the insert menu, and by savePreferences(). alertShown_ links the two alerts with the field's
 * end-of-editing check, since an alert takes the focus away from the field.
 */
#include "ui/preferences/ZRFilePreferencesViewController.h"

#include <giomm/menu.h>
#include <gtkmm/box.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ui/preferences/ZRPreferencesLayout.h"

namespace core = ZRCorePreferences;

namespace {

// Written and synchronised at once: the engine reads it while the pane is open.
void storeSwitch(const Gtk::CheckButton& button, const ZRPreferenceKey<bool>& key) {
    // The state is read before perform(), so the block carries a plain bool and does not touch the
    // widget.
    const bool on = button.get_active();
    ZRPreferences::shared().perform([on, &key](ZRPreferences& preferences) { preferences.set(key, on); });
}

// The group's name is half of the action name "destination-pane.insert". The page's action group
// and the menu items both take it from here; if they differed, GTK would find no action and grey
// the items out.
constexpr const char* kActionGroup = "destination-pane";

// What the example under the field is made of.
FileNameTokenizer::Values exampleValues() {
    // Sample data for the preview alone. The titles are localised, while the identifiers and the
    // date stay the same in every language; the time is the current one, so a format that uses it
    // gives a new example at each update.
    FileNameTokenizer::Values values;
    values.title = Localized("Big Buck Bunny");
    values.originalName = "videoplayback";
    values.authors = Localized("Blender Foundation");
    values.downloadID = "3f2a9c1e";
    values.showName = Localized("Open Movies");
    values.site = "example.com";
    values.uploadDate = "2008-05-20";
    values.playlistTitle = Localized("Favourites");
    values.playlistIndex = 3;
    values.playlistCount = 12;
    values.time = std::chrono::system_clock::now();
    return values;
}

}  // namespace

std::string ZRFilePreferencesViewController::paneName() const {
    return Localized("Destination");
}

// The checkboxes, the field and the example are members, placed in rows here. Their stored values
// are not read yet: loadPreferences() does that once the view exists.
void ZRFilePreferencesViewController::loadView() {
    auto page = ZRPreferencesLayout::makePage();

    auto& where = ZRPreferencesLayout::addGroup(*page, Localized("Destination"));
    // A managed widget belongs to the container it is added to, so folder_ is just a pointer into
    // the page. It is null until this runs, and downloadFolderPopUpButton() must not be called
    // before.
    folder_ = Gtk::make_managed<ZRDownloadDestinationPopUpButton>();
    ZRPreferencesLayout::addRow(where, Localized("Save downloads to"), *folder_);
    askForDestination_.set_name("askForDestination");
    ZRPreferencesLayout::addRow(where, Localized("Ask where to save each download"), askForDestination_);

    auto& folders = ZRPreferencesLayout::addGroup(*page, Localized("Subfolders"));
    sortByHost_.set_name("sortFilesByHost");
    sortByPlaylist_.set_name("sortFilesByPlaylist");
    ZRPreferencesLayout::addRow(folders, Localized("A folder for each website"), sortByHost_);
    ZRPreferencesLayout::addRow(folders, Localized("A folder for each playlist"), sortByPlaylist_);

    auto& beside = ZRPreferencesLayout::addGroup(*page, Localized("Saved Beside the Download"));
    saveThumbnails_.set_name("saveThumbnails");
    saveMetadata_.set_name("saveExternalMetadataFile");
    ZRPreferencesLayout::addRow(beside, Localized("The thumbnail"), saveThumbnails_);
    ZRPreferencesLayout::addRow(beside, Localized("A metadata file"), saveMetadata_,
                                Localized("Title, playlist and duration, as JSON."));

    auto& names = ZRPreferencesLayout::addGroup(
        *page, Localized("File Names"),
        Localized("Type text and insert tokens; drag a token to move it. The name must contain the "
                  "title or the original name."));
    auto* editor = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    editor->set_hexpand(true);
    field_.set_hexpand(true);
    editor->append(field_);
    insert_.set_name("insertPlaceholder");
    insert_.set_label(Localized("Insert"));
    insert_.set_tooltip_text(Localized("Insert a token"));
    // A click on the button leaves the keyboard focus where it is, so the click itself does not
    // end editing in the field.
    insert_.set_focus_on_click(false);
    editor->append(insert_);
    // The template takes the whole width of its row.
    editor->set_margin(8);
    // These must follow set_margin(), which sets all four sides. The result is 8 above and below
    // and 12 at the start and end.
    editor->set_margin_start(12);
    editor->set_margin_end(12);
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    row->set_child(*editor);
    row->set_activatable(false);
    names.append(*row);
    example_.set_name("fileNameExample");
    example_.set_xalign(0);
    example_.set_ellipsize(Pango::EllipsizeMode::END);
    example_.add_css_class("dim-label");
    ZRPreferencesLayout::addRow(names, Localized("Example"), example_);

    // The menu items share this one action and differ in their string target, the raw value of a
    // token. A string that fromRawValue() does not know inserts nothing.
    actions_ = Gio::SimpleActionGroup::create();
    actions_->add_action_with_parameter(
        "insert", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& raw) {
            const auto text = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(raw).get();
            if (auto token = FileNameTokenizer::fromRawValue(text.raw())) {
                insertPlaceholder(*token);
            }
        });
    // GTK looks for an action group from the widget upwards, so putting it on the page makes it
    // reachable from the insert button inside.
    page->insert_action_group(kActionGroup, actions_);

    const std::pair<Gtk::CheckButton*, void (ZRFilePreferencesViewController::*)()> toggles[] = {
        {&askForDestination_, &ZRFilePreferencesViewController::toggleAskForDestination},
        {&sortByHost_, &ZRFilePreferencesViewController::toggleSortByHost},
        {&sortByPlaylist_, &ZRFilePreferencesViewController::toggleSortByPlaylist},
        {&saveMetadata_, &ZRFilePreferencesViewController::toggleSavingExternalMetadataFile},
        {&saveThumbnails_, &ZRFilePreferencesViewController::toggleSaveThumbnails},
    };
    for (const auto& [button, action] : toggles) {
        // The handler keeps its own copy of the member pointer, as the loop variable is gone when
        // the signal fires. loading_ is tested at that moment: set_active() emits toggled too, and
        // without the test loading would write the values straight back.
        button->signal_toggled().connect([this, action = action] {
            if (!loading_) {
                (this->*action)();
            }
        });
    }
    // The field asks this before it lets editing end; false keeps the user in it. The example
    // follows the text on each change, well before anything is stored.
    field_.setShouldEndEditing([this] { return textShouldEndEditing(); });
    field_.signalChanged().connect([this] { updateExample(); });

    setView(std::move(page));
}

void ZRFilePreferencesViewController::populatePlaceholderMenu() {
    // loadPreferences() may run many times, but the token list is fixed, so the menu is built on
    // the first run and kept.
    if (menuFilled_) {
        return;
    }
    menuFilled_ = true;
    auto menu = Gio::Menu::create();
    for (const Tokens token : FileNameTokenizer::allCases()) {
        auto item = Gio::MenuItem::create(FileNameTokenizer::localizedName(token), "");
        // The target makes a round trip: the item for Tokens::title carries rawValue(title), and
        // the "insert" action turns that string back into Tokens::title with fromRawValue().
        item->set_action_and_target(
            std::string(kActionGroup) + ".insert",
            Glib::Variant<Glib::ustring>::create(std::string(FileNameTokenizer::rawValue(token))));
        menu->append_item(item);
    }
    insert_.set_menu_model(menu);
}

void ZRFilePreferencesViewController::loadPreferences() {
    // Called for its effect: it makes sure loadView() has run, so the widgets are in place before
    // they are filled.
    view();
    loading_ = true;
    auto& preferences = ZRPreferences::shared();
    askForDestination_.set_active(preferences.get(core::askForDestination));
    sortByHost_.set_active(preferences.get(core::sortFilesByHost));
    sortByPlaylist_.set_active(preferences.get(core::sortFilesByPlaylist));
    saveMetadata_.set_active(preferences.get(core::writeMetadataIntoExternalFile));
    populatePlaceholderMenu();
    field_.setFormat(preferences.get(core::fileNameFormat));
    saveThumbnails_.set_active(preferences.get(core::saveThumbnails));
    loading_ = false;
    // Must come after loading_ is cleared, because updateExample() returns at once while it is
    // set. The example is thus computed once, from the finished template.
    updateExample();
}

void ZRFilePreferencesViewController::storeTemplate(bool announce) {
    ZRPreferences::shared().set(core::fileNameFormat, field_.format());
    if (announce) {
        NotificationCenter::defaultCenter().post(fileNameFormatDidChangeNotification);
    }
}

void ZRFilePreferencesViewController::savePreferences() {
    // Without a view the field was never filled from the preferences, and storing it would
    // overwrite the saved template with the field's initial content.
    if (isViewLoaded()) {
        storeTemplate(false);
    }
}

bool ZRFilePreferencesViewController::textShouldEndEditing() {
    // An alert is already due or on screen. Refuse quietly, or the focus it takes would bring up a
    // second one.
    if (alertShown_) {
        return false;
    }
    // One accepted token is enough, wherever it stands: site followed by title is stored and
    // announced, site alone falls through to the alert.
    for (const Tokens token : field_.tokens()) {
        if (token == Tokens::title || token == Tokens::originalName) {
            storeTemplate(true);
            return true;
        }
    }
    // After the refusal has reached the field.
    alertShown_ = true;
    // The flag was set before queuing, so another attempt to leave the field in the meantime is
    // refused without queuing a second alert. alive_ is handed over weakly because the pane may be
    // gone by the time the block's turn comes.
    DispatchQueue::main().async(std::weak_ptr<int>(alive_), [this](int&) {
        ZRAlert alert;
        alert.setMessageText(Localized("The file name format must contain title."));
        alert.setInformativeText(Localized("The information in the format is insufficient."));
        alert.addOKButton();
        alert.runModal();
        alertShown_ = false;
        field_.insertTokenAtCursor(Tokens::title);
        field_.textView().grab_focus();
    });
    return false;
}

bool ZRFilePreferencesViewController::validateEditing() {
    // With no view or no editing under way there is nothing to check. Otherwise this is more than
    // a query: it stores the template or queues the alert, as leaving the field would.
    if (!isViewLoaded() || !field_.isEditing()) {
        return true;
    }
    return textShouldEndEditing();
}

void ZRFilePreferencesViewController::insertPlaceholder(Tokens token) {
    if (token == Tokens::originalName) {
        ZRAlert alert;
        alert.setMessageText(
            Localized("Original file name is the name of the endpoint on the server that delivers the file. "
                      "In many cases, the name will be the same for all videos from a single website."));
        alert.setInformativeText(
            Localized("For example, value of this for all YouTube videos will be videoplayback."));
        alert.addCancelButton();
        alert.addButton(Localized("Continue"));
        // The alert takes the focus from the field. With the flag set, textShouldEndEditing()
        // neither stores the template nor queues its own alert while the question is open.
        alertShown_ = true;
        const int answer = alert.runModal();
        alertShown_ = false;
        // Cancel was added first, so Continue is the second button. Any other answer leaves the
        // field and the stored template as they were.
        if (answer != ZRAlert::kSecondButtonReturn) {
            return;
        }
    }
    field_.insertToken(token);
    storeTemplate(true);
}

void ZRFilePreferencesViewController::updateExample() {
    if (loading_) {
        return;
    }
    // Taken from the field and not from the preferences, so the user sees the effect of text that
    // is not stored yet. An invalid format gets a hint in place of a name.
    const std::string format = field_.format();
    example_.set_text(FileNameTokenizer::isValid(format)
                          ? FileNameTokenizer::fileName(format, exampleValues(), "mp4")
                          : Localized("Add the title or the original name."));
}

void ZRFilePreferencesViewController::toggleAskForDestination() {
    storeSwitch(askForDestination_, core::askForDestination);
}

void ZRFilePreferencesViewController::toggleSortByHost() {
    storeSwitch(sortByHost_, core::sortFilesByHost);
}

void ZRFilePreferencesViewController::toggleSortByPlaylist() {
    storeSwitch(sortByPlaylist_, core::sortFilesByPlaylist);
}

void ZRFilePreferencesViewController::toggleSavingExternalMetadataFile() {
    storeSwitch(saveMetadata_, core::writeMetadataIntoExternalFile);
}

void ZRFilePreferencesViewController::toggleSaveThumbnails() {
    storeSwitch(saveThumbnails_, core::saveThumbnails);
}
