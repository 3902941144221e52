/*
 * Keeps a list of menu items, the current folder and the selected index in step with the stored
 * download folder. A menu activation carries an index into items_, which leads to clearPath,
 * folderHasBeenSelected or chooseFolder. The first two, and an accepted answer from the chooser,
 * end in setURL, which updates folder_, stores the preference and picks the row. rebuildMenu then
 * derives the menu model, the radio state and the button's face from items_ and selected_.
 */
#include "ui/preferences/ZRDownloadDestinationPopUpButton.h"

#include <gtkmm/window.h>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kActionGroup = "destination";

// The same folder however its path was written ("/a/b/", "/a/./b").
bool samePath(const fs::path& a, const fs::path& b) {
    const auto normal = [](const fs::path& path) {
        std::string text = path.lexically_normal().string();
        // Normalising keeps a trailing slash, so "/a/b/" is cut to "/a/b" here; the size check
        // leaves the root "/" whole. Links are not followed, as only the text is compared.
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        return text;
    };
    return normal(a) == normal(b);
}

// Takes the last component: "/a/b/" has no filename even when normalised, so its parent "/a/b"
// gives "b". The root has no last component and is shown as written.
std::string folderTitle(const fs::path& folder) {
    fs::path name = folder.lexically_normal();
    if (!name.has_filename()) {
        name = name.parent_path();
    }
    const std::string last = name.filename().string();
    return last.empty() ? folder.string() : last;
}

}  // namespace

fs::path ZRDownloadDestinationPopUpButton::defaultFolder() {
    return ZRFileUtilities::downloadsDirectory();
}

ZRDownloadDestinationPopUpButton::ZRDownloadDestinationPopUpButton()
    : folder_(ZRCorePreferences::downloadFolderURL().fileSystemPath()),
      content_(Gtk::Orientation::HORIZONTAL, 6) {
    set_name("downloadFolder");
    set_tooltip_text(Localized("Download folder"));
    title_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    title_.set_max_width_chars(24);
    title_.set_xalign(0);
    title_.set_hexpand(true);
    arrow_.set_from_icon_name("pan-down-symbolic");
    content_.append(icon_);
    content_.append(title_);
    content_.append(arrow_);
    set_child(content_);

    actions_ = Gio::SimpleActionGroup::create();
    // State -1 means that no row is ticked. With a handler on activate the action does not change
    // its own state, so the tick moves only in rebuildMenu and stays put while the chooser is
    // open.
    selectAction_ = Gio::SimpleAction::create_radio_integer("select", -1);
    selectAction_->signal_activate().connect([this](const Glib::VariantBase& parameter) {
        const auto index = Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(parameter).get();
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) {
            return;
        }
        switch (items_[index].kind) {
            // Goes to clearPath and not to folderHasBeenSelected, so that no folder is stored
            // instead of the path of the Downloads folder.
            case Item::Kind::downloads:
                clearPath();
                break;
            case Item::Kind::folder:
                folderHasBeenSelected(static_cast<std::size_t>(index));
                break;
            case Item::Kind::chooseFolder:
                chooseFolder();
                break;
            case Item::Kind::separator:
                break;
        }
    });
    actions_->add_action(selectAction_);
    insert_action_group(kActionGroup, actions_);

    // The layout is fixed: Downloads at 0, the separator at 1, folders from 2 on and "Choose
    // folder..." last. insertFolderItem and setURL rely on these positions.
    items_.push_back({Item::Kind::downloads, Localized("Downloads"), defaultFolder()});
    items_.push_back({Item::Kind::separator, {}, std::nullopt});
    items_.push_back({Item::Kind::chooseFolder, Localized("Choose folder..."), std::nullopt});
    if (!samePath(folder_, defaultFolder())) {
        insertFolderItem(folder_);
    }
    updateSelection();
}

void ZRDownloadDestinationPopUpButton::insertFolderItem(const fs::path& folder) {
    items_.insert(items_.begin() + 2, Item{Item::Kind::folder, folderTitle(folder), folder});
    // Rows from 2 on have moved down by one: if 2 was selected, the same folder is now at 3. The
    // caller must rebuild the menu afterwards, as its targets are still the old indexes.
    if (selected_ && *selected_ >= 2) {
        ++*selected_;
    }
}

// Selects the first row whose folder is folder_, so callers set folder_ beforehand. The separator
// and chooser rows have no folder and are passed over.
void ZRDownloadDestinationPopUpButton::updateSelection() {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].folder && samePath(*items_[i].folder, folder_)) {
            select(i);
            return;
        }
    }
    rebuildMenu();  // the selection stays as it was
}

void ZRDownloadDestinationPopUpButton::select(std::size_t index) {
    selected_ = index;
    rebuildMenu();
}

void ZRDownloadDestinationPopUpButton::rebuildMenu() {
    auto menu = Gio::Menu::create();
    auto section = Gio::Menu::create();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        if (item.kind == Item::Kind::separator) {
            menu->append_section(section);
            section = Gio::Menu::create();
            continue;
        }
        // Folders get a section of their own: with one folder the sections are Downloads, the
        // folder and the chooser. With none, the section is still empty and is reused, which
        // leaves two.
        if (item.kind == Item::Kind::chooseFolder && section->get_n_items() > 0) {
            menu->append_section(section);
            section = Gio::Menu::create();
        }
        auto entry = Gio::MenuItem::create(item.title, "");
        entry->set_action_and_target(std::string(kActionGroup) + ".select",
                                     Glib::Variant<int>::create(int(i)));
        section->append_item(entry);
    }
    menu->append_section(section);
    set_menu_model(menu);

    selectAction_->change_state(Glib::Variant<int>::create(selected_ ? int(*selected_) : -1));
    if (selected_ && items_[*selected_].folder) {
        const Item& shown = items_[*selected_];
        icon_.set_from_icon_name(shown.kind == Item::Kind::downloads ? "folder-download-symbolic"
                                                                     : "folder-symbolic");
        title_.set_text(shown.title);
        // The title is only the last component and may be shortened, so the tooltip gives the
        // whole path.
        set_tooltip_text(shown.folder->string());
    }
}

void ZRDownloadDestinationPopUpButton::setURL(const std::optional<URL>& url) {
    if (!url) {
        folder_ = defaultFolder();
        ZRPreferences::shared().perform(
            [](ZRPreferences&) { ZRCorePreferences::setDownloadFolderURL(std::nullopt); });
        select(0);
        return;
    }
    const fs::path folder = url->fileSystemPath();
    // An empty path or the folder already in use changes neither the preference nor the rows.
    if (folder.empty() || samePath(folder, folder_)) {
        return;
    }
    folder_ = folder;
    ZRCorePreferences::setDownloadFolderURL(url);
    // A folder already listed is selected again and not added twice; a new one goes in at 2, above
    // the earlier ones.
    for (const auto& item : items_) {
        if (item.folder && samePath(*item.folder, folder)) {
            updateSelection();
            return;
        }
    }
    insertFolderItem(folder);
    select(2);
}

void ZRDownloadDestinationPopUpButton::clearPath() {
    setURL(std::nullopt);
}

void ZRDownloadDestinationPopUpButton::folderHasBeenSelected(std::size_t index) {
    if (index < items_.size() && items_[index].folder) {
        setURL(URL::fileURL(*items_[index].folder, true));
    } else {
        setURL(std::nullopt);
    }
}

void ZRDownloadDestinationPopUpButton::chooseFolder() {
    // Null while the button is in no window; the chooser then opens without a parent.
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    // Through the portal where there is one: the folder is the user's choice.
    chooser_ =
        Gtk::FileChooserNative::create(Localized("Choose folder..."), Gtk::FileChooser::Action::SELECT_FOLDER,
                                       Localized("Choose"), Localized("Cancel"));
    if (window) {
        chooser_->set_transient_for(*window);
    }
    chooser_->set_modal(true);
    chooser_->set_create_folders(true);
    chooser_->set_current_folder(Gio::File::create_for_path(folder_.string()));
    chooser_->signal_response().connect([this](int response) {
        std::optional<fs::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (auto file = chooser_->get_file()) {
                // Empty for a place without a local path, which folderChooserDidEnd treats like a
                // cancelled choice.
                chosen = file->get_path();
            }
        }
        chooser_.reset();
        folderChooserDidEnd(chosen);
    });
    chooser_->show();
}

void ZRDownloadDestinationPopUpButton::folderChooserDidEnd(const std::optional<fs::path>& chosen) {
    if (!chosen || chosen->empty()) {
        updateSelection();
        return;
    }
    // Links are resolved so that two routes to one folder compare equal in samePath. If that
    // fails, for instance because the folder is gone, the path is used as chosen.
    std::error_code error;
    fs::path resolved = fs::canonical(*chosen, error);
    setURL(URL::fileURL(error ? *chosen : resolved, true));
}
