/*
 * Offers the found subtitle tracks in a popover and saves the chosen one in the background.
 * Showing the menu takes a snapshot of the tracks, and each entry carries an index that the
 * download action turns back into a track. The save is prepared on the main thread, run on the
 * global queue and reported back on the main thread. A saved track leaves the found items, while a
 * failed one stays and can be chosen again.
 */
#include "ui/guided_extraction/ZRUGESubtitles.h"

#include <giomm/menu.h>
#include <gtkmm/box.h>

#include <filesystem>
#include <system_error>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDestinationManager.h"
#include "LumoraCore/ZRSubtitleParser.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ui/guided_extraction/ZRBadgedButton.h"

namespace fs = std::filesystem;

namespace {

// Menu labels take "_" as a mnemonic mark; a file name keeps its own.
std::string menuLabel(const std::string& text) {
    return ZRString::replacingOccurrences(text, "_", "__");
}

}  // namespace

ZRUGESubtitles::ZRUGESubtitles(ZRUGEFoundItems& items, ZRBadgedButton& button, Gtk::Overlay& overlay,
                               Gtk::Window& window)
    : _items(items), _button(button), _window(window), _overlay(overlay) {
    _actions = Gio::SimpleActionGroup::create();
    _actions->add_action_with_parameter(
        "download", Glib::Variant<int>::variant_type(), [this](const Glib::VariantBase& value) {
            const int index = Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(value).get();
            // The index counts into the last snapshot, not the live list; before the first showing
            // the snapshot is empty and the action does nothing.
            if (index >= 0 && static_cast<std::size_t>(index) < _menuItems.size()) {
                _downloadSubtitles(_menuItems[static_cast<std::size_t>(index)]);
            }
        });
    _actions->add_action("clear", [this] { _clearSubtitles(); });
    _actions->add_action("none")->set_enabled(false);
    // The group's name is the prefix in "subtitles.download"; the popover finds the actions
    // because its parent is this button.
    _button.insert_action_group("subtitles", _actions);

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    box->add_css_class("osd");
    box->add_css_class("uge-subtitles-progress");
    box->set_margin_bottom(24);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_spinning(true);
    box->append(*spinner);
    auto* label = Gtk::make_managed<Gtk::Label>(Localized("Downloading..."));
    box->append(*label);
    _progress = Gtk::make_managed<Gtk::Revealer>();
    _progress->set_name("subtitlesProgressIndicator");
    _progress->set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    _progress->set_child(*box);
    _progress->set_halign(Gtk::Align::CENTER);
    _progress->set_valign(Gtk::Align::END);
    // The banner lies over the page, so clicks must pass through it.
    _progress->set_can_target(false);
    _progress->set_reveal_child(false);
    _overlay.add_overlay(*_progress);
}

ZRUGESubtitles::~ZRUGESubtitles() {
    // Comes first, so that saves still running find no object when they report back.
    clearWeakReferences();
    // A popover attached with set_parent must be detached by hand before it is destroyed; there is
    // none if the menu was never asked for.
    if (_menu) {
        _menu->unparent();
    }
    // Removes the actions from the button, because their handlers capture this object.
    _button.insert_action_group("subtitles", {});
    _overlay.remove_overlay(*_progress);
}

Gtk::PopoverMenu& ZRUGESubtitles::menu() {
    if (!_menu) {
        _menu = std::make_unique<Gtk::PopoverMenu>(Gio::Menu::create());
        _menu->set_parent(_button);
        _menu->set_has_arrow(false);
        _menu->set_position(Gtk::PositionType::BOTTOM);
        _menu->set_halign(Gtk::Align::START);
        _menu->add_css_class("uge-subtitles-menu");
    }
    return *_menu;
}

void ZRUGESubtitles::showSubtitles() {
    auto model = Gio::Menu::create();
    // Keeps the tracks alive and their order fixed while the menu is up: index 1 still means the
    // second entry even if the found items change meanwhile.
    _menuItems = _items.subtitleItems();
    if (_menuItems.empty()) {
        model->append(Localized("No Subtitles"), "subtitles.none");
    } else {
        auto tracks = Gio::Menu::create();
        for (std::size_t i = 0; i < _menuItems.size(); ++i) {
            auto entry = Gio::MenuItem::create(
                menuLabel(LocalizedFormat("Download '%@'", {_menuItems[i]->url().lastPathComponent()})), "");
            entry->set_action_and_target("subtitles.download",
                                         Glib::Variant<int>::create(static_cast<int>(i)));
            tracks->append_item(entry);
        }
        model->append_section(tracks);
        auto clear = Gio::Menu::create();
        clear->append(Localized("Clear"), "subtitles.clear");
        model->append_section(clear);
    }
    auto& popover = menu();
    popover.set_menu_model(model);
    popover.popup();
}

std::string ZRUGESubtitles::baseName(const std::string& pageTitle) {
    // For example, "News 1/2" becomes "News 1:2".
    return ZRString::replacingOccurrences(pageTitle, "/", ":");
}

std::optional<ZRUGESubtitles::SaveRequest> ZRUGESubtitles::saveRequest(const SubtitleItem& item) {
    ZRSubtitleFormat format = item.format();
    // Detection runs only when the declared format has no parser; a detected format without one
    // gives no request either.
    if (!format.formatClass()) {
        const auto detected = ZRSubtitleParser::detectSubtitlesFormat(item.url());
        if (!detected || !detected->formatClass()) {
            return std::nullopt;
        }
        format = *detected;
    }
    // The name follows the declared format; the parser reads the one found.
    const bool keepOriginal = ZRPreferences::shared().get(ZRCorePreferences::keepOriginalSubtitlesFormat);
    return SaveRequest{item.url(),
                       format,
                       baseName(item.browserContext().title),
                       ZRCorePreferences::downloadFolderURL(),
                       item.browserContext().refererURL,
                       item.format().pathExtension(keepOriginal)};
}

fs::path ZRUGESubtitles::save(const SaveRequest& request) {
    const ZRSubtitleParser* parser = request.format.formatClass();
    if (!parser) {
        throw std::runtime_error(Localized("The subtitles are of a kind that cannot be read."));
    }
    // Made at once, so two saves under way never pick one name.
    const URL destination = ZRDestinationManager::shared().destinationURL(
        request.baseName, request.folder, request.page, request.pathExtension, true);
    const fs::path file = destination.path();
    try {
        parser->saveSubtitles(ZRSubtitleQuality{request.source, std::string(), request.format}, destination);
    } catch (...) {
        // The destination file already exists at this point, so a failed save has to take it away
        // again. The error_code overload keeps a failed removal from throwing in place of the
        // original error.
        std::error_code ignored;
        fs::remove(file, ignored);
        try {
            // Rethrows the exception being handled to sort it by type: a parser error becomes a
            // runtime_error with its localized text, anything else leaves unchanged.
            throw;
        } catch (const ZRSubtitleParser::Error& error) {
            throw std::runtime_error(error.error().localizedDescription());
        }
    }
    return file;
}

void ZRUGESubtitles::_downloadSubtitles(const std::shared_ptr<SubtitleItem>& item) {
    if (!item) {
        return;
    }
    auto request = saveRequest(*item);
    // Returns before the count is raised, since no _finishSave will follow to lower it.
    if (!request) {
        _window.error_bell();
        return;
    }
    ++_savesInFlight;
    _updateProgress();
    // Resolved only in the main-thread block below, never on the worker.
    ZRWeakReference<ZRObject> self(this);
    // The block holds the item itself, so the pointer _finishSave looks up stays valid even if the
    // list is cleared during the save.
    DispatchQueue::global().async([self, item, request = std::move(*request)] {
        std::optional<std::string> error;
        try {
            save(request);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        DispatchQueue::main().async([self, item, error] {
            if (auto* subtitles = static_cast<ZRUGESubtitles*>(self.get())) {
                subtitles->_finishSave(item, error);
            } else if (error) {
                // The window went meanwhile: the failure is still told.
                ZRAlert alert;
                alert.setMessageText(*error);
                alert.addOKButton();
                alert.show([](int) {});
            }
        });
    });
}

void ZRUGESubtitles::_finishSave(const std::shared_ptr<SubtitleItem>& item,
                                 const std::optional<std::string>& error) {
    // Lowered on success and failure alike, before the early return, or the banner would stay up.
    --_savesInFlight;
    _updateProgress();
    if (error) {
        ZRLog("A subtitle track could not be saved: " + *error);
        ZRAlert alert;
        alert.setMessageText(*error);
        alert.addOKButton();
        alert.beginSheetModal(&_window, [](int) {});
        return;
    }
    // Clear can run during a save, so the track may already be gone; the badge is recounted only
    // when something was removed.
    if (_items.removeSubtitle(item.get())) {
        _updateBadge();
    }
    ZRSystemNotificationCenter::shared().showNotification(ZRSystemNotification::confirmation(
        Localized("Downloaded"), std::nullopt, ZRSystemNotification::uniqueIdentifier()));
}

void ZRUGESubtitles::_clearSubtitles() {
    _items.clearSubtitles();
    _updateBadge();
}

void ZRUGESubtitles::_updateBadge() {
    _button.setBadge(static_cast<long>(_items.subtitleItems().size()));
}

void ZRUGESubtitles::_updateProgress() {
    // Saves can overlap, hence a count: with two running, the first to finish leaves 1 and the
    // banner stays until the second brings it to 0.
    _progress->set_reveal_child(_savesInFlight > 0);
}
