// The row's start and stop buttons, its context menu and its control commands.

#include <glibmm/datetime.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/calendar.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>

#include <set>

#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "VarquineUI/VQOpenWithMenu.h"
#include "VarquineUI/VQTooltipButton.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ui/ZRUIActionNames.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItemViews.h"

using State = ZRDownloader::State;
using ErrorType = ZRError::ErrorType;
using ZRDownloadRowViews::MenuBuilder;

namespace {

// The downloads whose retry has been handed to a worker and has not come back
// yet, by uuid; a second click meanwhile starts no second retry. Main thread.
std::set<std::string>& retriesUnderWay() {
    // A function-local static gives all rows one set, so the guard still holds when a row is
    // rebound to another download while the worker runs. retryInPlace() and reloadConfiguration()
    // both insert here, so a retry begun by one also holds back the other until the uuid is
    // erased.
    static std::set<std::string> uuids;
    return uuids;
}

// A download without a selected quality counts as not live, so the start button pauses it instead
// of stopping it and the menu offers no stop date.
bool isLive(const ZRDownloader& downloader) {
    const auto quality = downloader.selectedQuality();
    return quality && quality->isLiveStream;
}

// Menu items name an action with its group in front, while installActions() registers the bare
// name: action("stop") gives kActionGroup followed by ".stop", which reaches the action added as
// "stop". An item whose bare name has no registered action would stay insensitive.
std::string action(const char* name) {
    return std::string(ZRDownloadCollectionViewItem::kActionGroup) + "." + name;
}

}  // namespace

// Reads the set without a lock, so call it on the main thread, where the entries are also added
// and erased.
bool ZRDownloadCollectionViewItem::isRetryUnderWay(const ZRDownloader& downloader) {
    return retriesUnderWay().count(downloader.uuid()) > 0;
}

// ---- Start and stop buttons ----

void ZRDownloadCollectionViewItem::startButtonAction() {
    // The pointer is copied because the calls below may change what the row shows. State and error
    // are read once, up front, so the whole switch decides on the same values even if the engine
    // moves on meanwhile.
    const auto downloader = downloader_;
    const State state = downloader->state();
    const auto error = downloader->error();
    switch (state) {
        case State::processing:
            // Nothing can be started while the download is being prepared, so this leaves without
            // refreshing the row.
            return;
        case State::ready:
            downloader->start();
            break;
        case State::paused:
            downloader->resume();
            break;
        case State::downloading:
            // A live recording is ended here, while an ordinary download is paused and can be
            // resumed with the next click.
            if (isLive(*downloader)) {
                downloader->stop();
            } else {
                downloader->pause();
            }
            break;
        case State::postprocessing:
            downloader->pause();
            break;
        case State::finished:
            // Finished covers success and failure, and the error tells them apart. Without one the
            // file is revealed. Network, cancelled and retryable errors restart the download, an
            // error that needs user guidance opens that window with the page's URL, and the
            // remaining kinds go to the failure report.
            if (!error) {
                revealDownloadInFinder();
            } else if (error->type() == ErrorType::network || error->type() == ErrorType::cancelled ||
                       error->type() == ErrorType::retryable) {
                retryInPlace();
            } else if (error->type() == ErrorType::needsUserGuidedExtraction) {
                ZRGuidedExtractionWindowController::openURLInUserGuidedExtraction(downloader->url());
            } else {
                ZRApplicationActions::activate(ZRUIActionNames::kReportDownloadFailure, downloader->uuid());
            }
            break;
    }
    // The action may have cleared the row's download, so the member is tested again before the
    // button and the progress are redrawn from it.
    if (downloader_) {
        updateStartButtonImage();
        updateDownloaderProgressAndState();
    }
}

// Restarts a failed download without going through prepare() or dropping its selected quality,
// unlike reloadConfiguration(), which does both. The work runs on a worker, and the uuid stays in
// the set until the main thread takes it out again.
void ZRDownloadCollectionViewItem::retryInPlace() {
    const auto downloader = downloader_;
    // insert() reports false in second when the uuid is already there, so the test and the claim
    // are one step. A second click before the erase returns here.
    if (!retriesUnderWay().insert(downloader->uuid()).second) {
        return;
    }
    DispatchQueue::global().async([downloader] {
        // The state is read again on the worker because the download may have left the finished
        // state since the click. If so, the restart is skipped, but the uuid is still released
        // below.
        if (downloader->state() == State::finished) {
            downloader->restart();
        }
        // Behind the restart, which the engine queues on the main thread.
        DispatchQueue::main().async([uuid = downloader->uuid()] { retriesUnderWay().erase(uuid); });
    });
}

// The button's meaning follows the state: it cancels a preparation, takes a waiting or finished
// download out of the queue, and stops one that is running or paused. The menu's stopDownload()
// differs for ready and finished downloads, where it does not remove anything.
void ZRDownloadCollectionViewItem::stopButtonAction() {
    const auto downloader = downloader_;
    switch (downloader->state()) {
        case State::processing:
            ZRDownloadsController::shared().cancelProcessing(downloader);
            break;
        case State::ready:
        case State::finished:
            ZRDownloadsController::shared().removeDownloaders({downloader});
            break;
        case State::paused:
        case State::downloading:
        case State::postprocessing:
            downloader->stop();
            break;
    }
}

// ---- Mouse-over options ----

bool ZRDownloadCollectionViewItem::isShowingMouseOverOptions() const {
    // The visibility of the options view is itself the record of the mouse-over state; there is no
    // separate flag to keep in step with it.
    return _mouseOverOptionsView->get_visible();
}

void ZRDownloadCollectionViewItem::mouseEntered() {
    // Finished and failed downloads have no options left to change, so the status label stays in
    // view. The row must have a download when this is called, as the pointer is not tested.
    if (downloader_->state() == State::finished || downloader_->error()) {
        return;
    }
    // Title, menu and action states are rebuilt on each entry because the row may show another
    // download, or other settings, than the last time. This is done before the view becomes
    // visible, so the old values don't flash up.
    _postprocessingPopUpButton->set_label(postprocessingPullDownTitle());
    _postprocessingPopUpButton->set_menu_model(makePostprocessingPullDownMenu());
    watchPopUp(*_postprocessingPopUpButton);
    setActionStates();
    reloadQualitiesPopUpButton();
    _statusLabel->set_visible(false);
    _mouseOverOptionsView->set_visible(true);
}

void ZRDownloadCollectionViewItem::mouseExited() {
    hideMouseOverlay();
}

// The status label and the options view take turns: mouseEntered() shows one and hides the other,
// and this swaps them back. Calling it when nothing is shown changes nothing.
void ZRDownloadCollectionViewItem::hideMouseOverlay() {
    _statusLabel->set_visible(true);
    _mouseOverOptionsView->set_visible(false);
}

void ZRDownloadCollectionViewItem::syncMouseOverWithPointer() {
    if (motion_->contains_pointer()) {
        // Hiding comes first because mouseEntered() returns early for a finished or failed
        // download. If a download finishes under the pointer, the options would otherwise stay
        // open; this way the status label is back and stays.
        hideMouseOverlay();
        mouseEntered();
    } else {
        hideMouseOverlay();
    }
}

// ---- Actions ----

void ZRDownloadCollectionViewItem::installActions() {
    // The actions are added once and act on whichever download the row holds when they are
    // activated. Each callback therefore tests downloader_ first, which lets the methods behind
    // them use it without a test of their own.
    auto& group = *actions_;
    // The helper holds the group by reference, which is fine as it is used only within this
    // method. The callback it registers outlives the method and so copies the member pointer and
    // captures the row, not the group.
    auto simple = [this, &group](const char* name, void (ZRDownloadCollectionViewItem::*method)()) {
        group.add_action(name, [this, method] {
            if (downloader_) {
                (this->*method)();
            }
        });
    };
    simple("start", &ZRDownloadCollectionViewItem::startDownload);
    simple("pause", &ZRDownloadCollectionViewItem::pauseDownload);
    simple("resume", &ZRDownloadCollectionViewItem::resumeDownload);
    simple("stop", &ZRDownloadCollectionViewItem::stopDownload);
    simple("remove", &ZRDownloadCollectionViewItem::removeDownload);
    simple("set-stop-date", &ZRDownloadCollectionViewItem::setStopDate);
    // The menu's Retry prepares the download afresh, while the start button's retry goes through
    // retryInPlace().
    simple("retry", &ZRDownloadCollectionViewItem::reloadConfiguration);
    simple("report", &ZRDownloadCollectionViewItem::reportFailedDownload);
    simple("open-in-uge", &ZRDownloadCollectionViewItem::openInUserGuidedExtraction);
    simple("open-in-browser", &ZRDownloadCollectionViewItem::openSelectedLinkInBrowser);
    simple("rename", &ZRDownloadCollectionViewItem::renameDownload);
    simple("select-destination", &ZRDownloadCollectionViewItem::selectDestination);
    simple("reveal", &ZRDownloadCollectionViewItem::revealDownloadInFinder);
    simple("open-external", &ZRDownloadCollectionViewItem::openInExternalApplication);
    simple("trash", &ZRDownloadCollectionViewItem::moveToTrash);
    simple("save-thumbnail", &ZRDownloadCollectionViewItem::saveThumbnail);
    simple("save-metadata", &ZRDownloadCollectionViewItem::saveMetadata);
    simple("save-subtitles", &ZRDownloadCollectionViewItem::downloadSubtitles);
    simple("quick-look", &ZRDownloadCollectionViewItem::quickLook);
    group.add_action("copy-url", [this] {
        if (downloader_) {
            copySelectedLink(false);
        }
    });
    group.add_action("copy-download-url", [this] {
        if (downloader_) {
            copySelectedLink(true);
        }
    });
    auto withString = [this, &group](const char* name,
                                     void (ZRDownloadCollectionViewItem::*method)(const std::string&)) {
        // The declared parameter type and the cast in the callback must agree. cast_dynamic throws
        // std::bad_cast on any other type, so changing one of them means changing both.
        group.add_action_with_parameter(
            name, Glib::VARIANT_TYPE_STRING, [this, method](const Glib::VariantBase& value) {
                if (downloader_) {
                    (this->*method)(
                        Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get());
                }
            });
    };
    withString("open-with", &ZRDownloadCollectionViewItem::openWithApplication);
    withString("open-in-morvane", &ZRDownloadCollectionViewItem::openInMorvane);
    // Radio and boolean actions carry a state that draws the marks in the menus. With a slot
    // connected, activating one hands over the chosen value but does not change the state, so a
    // mark moves only once the state is set, hence the setActionStates() calls before menus are
    // shown.
    group.add_action_radio_string(
        "preset",
        [this](const Glib::ustring& identifier) {
            if (downloader_) {
                changePreset(identifier);
            }
        },
        "");
    auto radio = [this, &group](const char* name, void (ZRDownloadCollectionViewItem::*method)(int)) {
        group.add_action_radio_integer(
            name,
            [this, method](int value) {
                if (downloader_) {
                    (this->*method)(value);
                }
            },
            0);
    };
    radio("priority", &ZRDownloadCollectionViewItem::changePriority);
    radio("postprocessing", &ZRDownloadCollectionViewItem::changePostprocessingOption);
    radio("quality", &ZRDownloadCollectionViewItem::selectQuality);
    radio("subtitles", &ZRDownloadCollectionViewItem::selectSubtitles);
    // This option has its own boolean action beside the "postprocessing" radio group, and
    // activating it passes the fixed morvane value to the same method the radio items use.
    group.add_action_bool(
        "postprocessing-morvane",
        [this] {
            if (downloader_) {
                changePostprocessingOption(static_cast<int>(ZRDownloader::PostProcessingOption::morvane));
            }
        },
        false);
    group.add_action_with_parameter(
        "download-subtitles", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& value) {
            if (downloader_) {
                downloadSpecificSubtitles(
                    Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(value).get());
            }
        });
}

// ---- Context menu ----

Glib::RefPtr<Gio::Menu> ZRDownloadCollectionViewItem::makeContextMenu() {
    const auto& downloader = *downloader_;
    const State state = downloader.state();
    const bool live = isLive(downloader);
    MenuBuilder menu;
    switch (state) {
        case State::processing:
            menu.addItem(Localized("Stop"), action("stop"));
            break;
        case State::ready:
            menu.addItem(Localized("Start"), action("start"));
            menu.addItem(Localized("Remove"), action("remove"));
            if (live) {
                menu.addItem(Localized("Set Stop Date..."), action("set-stop-date"));
                menu.addSeparator();
            }
            break;
        case State::paused:
            menu.addItem(Localized("Resume"), action("resume"));
            menu.addItem(Localized("Stop"), action("stop"));
            break;
        case State::downloading:
        case State::postprocessing:
            menu.addItem(Localized("Pause"), action("pause"));
            menu.addItem(Localized("Stop"), action("stop"));
            if (live) {
                menu.addItem(Localized("Set Stop Date..."), action("set-stop-date"));
                menu.addSeparator();
            }
            break;
        case State::finished:
            if (downloader.error()) {
                menu.addItem(Localized("Retry"), action("retry"));
                menu.addItem(Localized("Remove"), action("remove"));
            } else {
                // A finished download may have no file URL, in which case there is nothing to open
                // and the submenu is left out.
                if (const auto file = downloader.fileURL()) {
                    // An empty submenu would open onto nothing: without an
                    // application for the file the item stays out.
                    if (auto applications = VQOpenWithMenu::make(*file, action("open-with"));
                        applications->get_n_items() > 0) {
                        menu.addSubmenu(Localized("Open With"), applications);
                    }
                }
                menu.addItem(Localized("Remove"), action("remove"));
            }
            break;
    }
    // The option submenus go into the current section.
    auto section = Gio::Menu::create();
    addPriorityMenuItem(*section);
    const bool addedPostprocessing = addPostprocessingMenuItem(*section);
    menu.appendItems(section);
    if (addedPostprocessing) {
        menu.addSeparator();
    }
    menu.addSeparator();
    // These items depend on the error and not on the state. Report is withheld for the same four
    // kinds that startButtonAction() handles by a retry or by guided extraction, so keep the two
    // lists in step.
    if (const auto error = downloader.error()) {
        const ErrorType kind = error->type();
        if (kind != ErrorType::network && kind != ErrorType::cancelled && kind != ErrorType::retryable &&
            kind != ErrorType::needsUserGuidedExtraction) {
            menu.addItem(Localized("Report..."), action("report"));
        }
        menu.addItem(Localized("Open in User-Guided Extraction"), action("open-in-uge"));
        menu.addSeparator();
    }
    menu.addItem(Localized("Open URL in Browser"), action("open-in-browser"));
    menu.addItem(Localized("Copy URL"), action("copy-url"));
    // GTK menus have no items that change while a key is held: the media
    // link's item is there whenever it differs from the page link.
    if (const auto referer = downloader.refererURL(); referer && !(*referer == downloader.url())) {
        menu.addItem(Localized("Copy Download URL"), action("copy-download-url"));
    }
    menu.addSeparator();
    menu.addItem(Localized("Rename..."), action("rename"));
    // The destination can be picked only before the transfer starts; for paused and running
    // downloads neither branch adds anything.
    if (state == State::processing || state == State::ready) {
        menu.addItem(Localized("Select Destination Folder..."), action("select-destination"));
    } else if (state == State::finished) {
        menu.addSeparator();
        menu.addItem(Localized("Reveal in Finder"), action("reveal"));
        menu.addItem(Localized("Open in External Application"), action("open-external"));
        if (!downloader.error()) {
            menu.addItem(Localized("Move to Trash"), action("trash"));
        }
        auto& converter = ZRMorvaneIntegration::shared();
        // Without presets the submenu would be empty, so it is left out, as with Open With.
        if (!converter.availablePresets().empty()) {
            menu.addSubmenu(Localized("Send to Morvane"),
                            converter.presetMenu(action("open-in-morvane"), std::nullopt));
        }
    }
    menu.addSeparator();
    if (downloader.metadata().previewImage) {
        menu.addItem(Localized("Save Thumbnail Image..."), action("save-thumbnail"));
    }
    menu.addItem(Localized("Save Metadata JSON..."), action("save-metadata"));
    if (downloader.qualityForQuickLook()) {
        menu.addSeparator();
        menu.addItem(Localized("Quick Look"), action("quick-look"));
    }
    // The marks come from the row's shared action group and not from the menu, so the states are
    // brought in line with this download before the menu is handed out.
    setActionStates();
    return menu.menu();
}

void ZRDownloadCollectionViewItem::popUp(const Glib::RefPtr<Gio::Menu>& menu, Gtk::Widget& parent,
                                         std::optional<std::pair<double, double>> at) {
    // A popover attached with set_parent() is not released by its parent's layout. It has to be
    // unparented by hand before the assignment below destroys it, or GTK warns about a widget
    // finalized with a parent.
    if (menuPopover_) {
        menuPopover_->unparent();
    }
    // The popover is kept in a member because it must outlive this call: popup() returns at once
    // while the menu is still open. NESTED opens submenus beside the menu instead of sliding them
    // in place.
    menuPopover_ = std::make_unique<Gtk::PopoverMenu>(menu, Gtk::PopoverMenu::Flags::NESTED);
    menuPopover_->set_parent(parent);
    menuPopover_->set_has_arrow(false);
    if (at) {
        // The point is in the parent's coordinates and loses its fraction: a click at (120.7,
        // 33.2) gives a 1 by 1 rectangle at (120, 33).
        Gdk::Rectangle point(static_cast<int>(at->first), static_cast<int>(at->second), 1, 1);
        menuPopover_->set_pointing_to(point);
        menuPopover_->set_position(Gtk::PositionType::BOTTOM);
    } else {
        menuPopover_->set_position(Gtk::PositionType::BOTTOM);
        menuPopover_->set_halign(Gtk::Align::START);
    }
    menuPopover_->popup();
}

// With a position the menu opens at that point of the row's view; without one it hangs below the
// options button.
void ZRDownloadCollectionViewItem::showMenu(std::optional<std::pair<double, double>> at) {
    auto menu = makeContextMenu();
    if (at) {
        popUp(menu, view_, at);
    } else {
        popUp(menu, *_optionsButton, std::nullopt);
    }
}

// ---- Control commands ----

void ZRDownloadCollectionViewItem::startDownload() {
    // The state is checked again, here and in the commands below, because the download can move on
    // while the menu is open. Start chosen after the download has already begun then does nothing.
    if (downloader_->state() == State::ready) {
        downloader_->start();
    }
}

void ZRDownloadCollectionViewItem::pauseDownload() {
    const State state = downloader_->state();
    if (state == State::downloading || state == State::postprocessing) {
        downloader_->pause();
    }
}

void ZRDownloadCollectionViewItem::resumeDownload() {
    if (downloader_->state() == State::paused) {
        downloader_->resume();
    }
}

void ZRDownloadCollectionViewItem::stopDownload() {
    switch (downloader_->state()) {
        case State::processing:
            // A download still being prepared is cancelled through the controller, not with
            // stop(), just as the stop button does it.
            ZRDownloadsController::shared().cancelProcessing(downloader_);
            break;
        case State::ready:
        case State::paused:
        case State::downloading:
        case State::postprocessing:
            downloader_->stop();
            break;
        case State::finished:
            break;
    }
}

void ZRDownloadCollectionViewItem::removeDownload() {
    ZRDownloadsController::shared().removeDownloaders({downloader_});
}

void ZRDownloadCollectionViewItem::setStopDate() {
    // Held apart from the member because the row may be given another download while the alert is
    // open; the date must go to the one it was opened for.
    const auto downloader = downloader_;
    ZRAlert alert;
    alert.setMessageText(Localized("Select date when to stop live stream recording:"));
    alert.addOKButton();
    alert.addCancelButton();

    // The suggestion is half an hour from now, and the calendar is set from the same moment as the
    // hour and minute. At 23:45 it reads 00:15 with the next day selected.
    const auto start = Glib::DateTime::create_now_local().add_seconds(1800);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* calendar = Gtk::make_managed<Gtk::Calendar>();
    calendar->select_day(start);
    auto* timeBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    timeBox->set_halign(Gtk::Align::CENTER);
    auto* hours =
        Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(start.get_hour(), 0, 23, 1, 1), 1, 0);
    auto* minutes =
        Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(start.get_minute(), 0, 59, 1, 5), 1, 0);
    hours->set_numeric(true);
    minutes->set_numeric(true);
    timeBox->append(*hours);
    timeBox->append(*Gtk::make_managed<Gtk::Label>(":"));
    timeBox->append(*minutes);
    box->append(*calendar);
    box->append(*timeBox);
    alert.window().get_message_area()->append(*box);

    if (alert.runModal() != ZRAlert::kFirstButtonReturn) {
        return;
    }
    const auto day = calendar->get_date();
    // The fields show no seconds, so the suggestion's own are kept while hour and minute are
    // untouched, and zero is used otherwise. With a suggestion of 14:37:42, leaving the time alone
    // gives 14:37:42, and choosing 15:00 gives 15:00:00.
    const auto chosen = Glib::DateTime::create_local(
        day.get_year(), day.get_month(), day.get_day_of_month(), hours->get_value_as_int(),
        minutes->get_value_as_int(),
        minutes->get_value_as_int() == start.get_minute() && hours->get_value_as_int() == start.get_hour()
            ? start.get_seconds()
            : 0.0);
    // to_unix() counts whole seconds, so the microseconds are added separately: 1700000000 seconds
    // and 250000 microseconds become 1700000000250000.
    downloader->setAutomaticStopDate(std::chrono::system_clock::time_point(
        std::chrono::microseconds(chosen.to_unix() * 1000000 + chosen.get_microsecond())));
    if (downloader_ == downloader) {
        reloadDetailsLabel();
    }
}

void ZRDownloadCollectionViewItem::reloadConfiguration() {
    const auto downloader = downloader_;
    // Claims the uuid before the row is touched, so a repeated command leaves the running spinner
    // and the hidden button as they are.
    if (!retriesUnderWay().insert(downloader->uuid()).second) {
        return;
    }
    ZRDownloadRowViews::hideWithFadeOut(*_startButton);
    _activityIndicator->set_visible(true);
    _activityIndicator->start();
    // Preparing may outlast the row, so the worker holds a weak reference to it but a pointer of
    // its own to the download.
    ZRWeakReference<ZRDownloadCollectionViewItem> row(this);
    DispatchQueue::global().async([downloader, row] {
        // Clearing the selected quality first keeps the earlier choice from carrying over into the
        // new preparation.
        downloader->setSelectedQuality(std::nullopt);
        downloader->prepare();
        // Capturing by reference relies on the worker waiting for this block. An asynchronous call
        // would leave the references pointing into a closure that may already be gone.
        DispatchQueue::main().syncOrNow([&] {
            // The uuid is released before the row is examined. After the early return below it
            // would stay in the set, and later retries of this download would be refused.
            retriesUnderWay().erase(downloader->uuid());
            auto* self = row.get();
            // The row may be gone, or bound to another download whose spinner and button must not
            // be disturbed.
            if (!self || self->downloader_ != downloader) {
                return;
            }
            self->_activityIndicator->stop();
            self->_activityIndicator->set_visible(false);
            ZRDownloadRowViews::showWithFadeIn(*self->_startButton);
            self->reloadTitle();
            self->updateDownloaderProgressAndState();
            if (downloader->state() == State::ready) {
                downloader->start();
            }
            // start() may have changed the state since the first refresh, so the button, progress
            // and title are drawn again. The qualities are reloaded only if the options are
            // showing; otherwise mouseEntered() does it on the next entry.
            self->updateStartButtonImage();
            self->updateDownloaderProgressAndState();
            self->reloadTitle();
            if (self->isShowingMouseOverOptions()) {
                self->reloadQualitiesPopUpButton();
            }
            self->updateAccessibility(true);
        });
    });
}

void ZRDownloadCollectionViewItem::reportFailedDownload() {
    // activate() returning false means the report action was not carried out, and the log entry is
    // then the only trace of the request.
    if (!ZRApplicationActions::activate(ZRUIActionNames::kReportDownloadFailure, downloader_->uuid())) {
        ZRLog("No application delegate to report " + downloader_->description());
    }
}
