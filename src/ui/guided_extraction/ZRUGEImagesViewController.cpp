/*
 * Shows the images found on a page in a popover, saves them one after another as a batch, and
 * stores the choice of when found images are forgotten. The popover builds a view controller each
 * time it opens and drops it after closing, while a batch lives in a process-wide slot and so
 * carries on without the popover. Each finished save starts the next one from its completion
 * handler until the list ends or the cancel flag is seen. The final step then frees the slot,
 * tells the delegate and reports the outcome.
 */
#include "ui/guided_extraction/ZRUGEImagesViewController.h"

#include <glibmm/main.h>
#include <gtkmm/noselection.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <utility>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZROperationProgressWindowController.h"
#include "ZRCoreUI/ZRStyleSheet.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ui/guided_extraction/ZRUGEImageCollectionViewItem.h"
#include "ui/guided_extraction/ZRUGEImageItem.h"

using Preference = ZRUGEImageResultClearingPreference;

// ---- Clearing preference ----

Preference ZRUGEImageClearing::storedPreference() {
    return ZRPreferences::shared().rawRepresentable<Preference>(kPreferenceKey, Preference::onNavigation);
}

void ZRUGEImageClearing::store(Preference preference) {
    ZRPreferences::shared().perform(
        [preference](ZRPreferences& preferences) { preferences.set(kPreferenceKey, preference); });
}

bool ZRUGEImageClearing::clearsImages(Preference preference, const std::optional<URL>& url,
                                      const std::optional<URL>& previousURL) {
    switch (preference) {
        case Preference::never:
            return false;
        case Preference::onCrossSiteNavigation: {
            const auto host = url ? url->host() : std::nullopt;
            const auto previousHost = previousURL ? previousURL->host() : std::nullopt;
            return !(host && previousHost && *host == *previousHost);
        }
        case Preference::onNavigation:
            break;
    }
    return true;
}

// ---- Model ----

Glib::RefPtr<ZRUGEImageObject> ZRUGEImageObject::create(std::shared_ptr<ImageItem> item) {
    // The new object already carries one reference, which the RefPtr takes over without adding
    // another.
    return Glib::make_refptr_for_instance(new ZRUGEImageObject(std::move(item)));
}

// Passing the typeid registers a GType of its own for this class, and ObjectBase, being a virtual
// base, has to be initialised here.
ZRUGEImageObject::ZRUGEImageObject(std::shared_ptr<ImageItem> item)
    : Glib::ObjectBase(typeid(ZRUGEImageObject)), item_(std::move(item)) {}

// ---- View controller ----

ZRUGEImagesViewController::ZRUGEImagesViewController(std::vector<std::shared_ptr<ImageItem>> items)
    : ZRNibController(kNibName),
      items_(std::move(items)),
      model_(Gio::ListStore<ZRUGEImageObject>::create()) {
    viewDidLoad();
}

ZRUGEImagesViewController::~ZRUGEImagesViewController() {
    // The shared save progress outlives this controller and its handler captures this, so the
    // connection must be cut before the widgets go.
    progressConnection_.disconnect();
    clearWeakReferences();
}

void ZRUGEImagesViewController::viewDidLoad() {
    ZRInstallStyleSheet("/com/quenbright/Lumora/css/ZRUGEImagesViewController.css");
    for (const auto& item : items_) {
        model_->append(ZRUGEImageObject::create(item));
    }
    auto factory = Gtk::SignalListItemFactory::create();
    // Grid cells are recycled: setup builds an empty cell once, bind gives it the image now at its
    // position, and unbind clears it so that a pooled cell holds no image.
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_child(*Gtk::make_managed<ZRUGEImageCollectionViewItem>());
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* cell = dynamic_cast<ZRUGEImageCollectionViewItem*>(item->get_child());
        const auto image = std::dynamic_pointer_cast<ZRUGEImageObject>(item->get_item());
        if (cell) {
            cell->setItem(image ? image->item() : nullptr);
        }
    });
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* cell = dynamic_cast<ZRUGEImageCollectionViewItem*>(item->get_child())) {
            cell->setItem(nullptr);
        }
    });
    collectionView().set_factory(factory);
    collectionView().set_model(Gtk::NoSelection::create(model_));
    // The -1 ends the variable argument list of properties and must stay last.
    gtk_accessible_update_property(GTK_ACCESSIBLE(collectionView().gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   Localized("Found Images").c_str(), -1);

    restoring_ = true;
    // The drop-down's positions are used as the preference's raw values, so its entries must keep
    // the order of the enum. The handler is connected only afterwards, so restoring the choice
    // does not write it back.
    imageClearingPreferencesPopUpButton().set_selected(
        static_cast<guint>(ZRUGEImageClearing::storedPreference()));
    restoring_ = false;
    imageClearingPreferencesPopUpButton().property_selected().signal_changed().connect(
        [this] { imageClearingPreferencesDidChange(); });
    downloadAllButton().signal_clicked().connect([this] { downloadAll(); });

    auto& progress = ZRUGEImageSaveProgress::shared();
    // The signal reports changes only, so saves already in flight when the popover opens need this
    // first reading.
    savingIndicator().set_visible(progress.savesInFlight() > 0);
    progressConnection_ = progress.signalChanged().connect(
        [this](std::size_t count) { savingIndicator().set_visible(count > 0); });
}

void ZRUGEImagesViewController::addItem(std::shared_ptr<ImageItem> item) {
    // The grid reads model_ and the batch reads items_, so both must gain the image. The pointer
    // is copied here first because the next line moves it away.
    model_->append(ZRUGEImageObject::create(item));
    items_.push_back(std::move(item));
}

void ZRUGEImagesViewController::imageClearingPreferencesDidChange() {
    if (restoring_) {
        return;
    }
    const guint selected = imageClearingPreferencesPopUpButton().get_selected();
    // With nothing selected GTK reports the largest guint, which fails this test and leaves the
    // stored choice alone.
    if (selected <= static_cast<guint>(Preference::never)) {
        ZRUGEImageClearing::store(static_cast<Preference>(selected));
    }
}

void ZRUGEImagesViewController::downloadAll() {
    if (items_.empty()) {
        return;
    }
    if (auto running = DownloadOperation::shared()) {
        // Only what the batch lacks: pressing twice must not save everything twice.
        running->append(items_);
        return;
    }
    // The cast yields null when the view is not inside a Gtk::Window, and the batch then starts
    // without a parent.
    DownloadOperation::start(items_, dynamic_cast<Gtk::Window*>(view().get_root()));
}

// ---- Batch ----

namespace {

// The slot owns the running batch, since the save callbacks hold it only weakly. It is allocated
// once and not freed, so no destructor runs for it at exit.
std::shared_ptr<ZRUGEImagesViewController::DownloadOperation>& runningOperation() {
    static auto* operation = new std::shared_ptr<ZRUGEImagesViewController::DownloadOperation>();
    return *operation;
}

void showBanner(const std::string& message) {
    ZRSystemNotificationCenter::shared().showNotification(ZRSystemNotification::confirmation(
        Localized(message), std::nullopt, ZRSystemNotification::uniqueIdentifier()));
}

}  // namespace

using DownloadOperation = ZRUGEImagesViewController::DownloadOperation;

std::shared_ptr<DownloadOperation> DownloadOperation::shared() {
    return runningOperation();
}

std::shared_ptr<DownloadOperation> DownloadOperation::start(std::vector<std::shared_ptr<ImageItem>> items,
                                                            Gtk::Window* parent) {
    auto operation = std::make_shared<DownloadOperation>(std::move(items));
    // Filled before the first step, because an empty list finishes inside _download() and has to
    // find itself here to clear the slot.
    runningOperation() = operation;
    operation->progressWindow_ =
        ZROperationProgressWindowController::operationProgressWindowController(operation);
    operation->progressWindow_->beginSheet(parent, {});
    operation->_download();
    return operation;
}

DownloadOperation::DownloadOperation(std::vector<std::shared_ptr<ImageItem>> items)
    : items_(std::move(items)) {}

// Defined here, where the progress window's type is complete, as its unique_ptr needs to delete
// it.
DownloadOperation::~DownloadOperation() = default;

std::size_t DownloadOperation::append(const std::vector<std::shared_ptr<ImageItem>>& items) {
    std::size_t added = 0;
    for (const auto& item : items) {
        // Images are compared by pointer, not by address or content. Those already saved in this
        // batch also stay in items_, so they are not queued again.
        if (std::find(items_.begin(), items_.end(), item) == items_.end()) {
            items_.push_back(item);
            ++added;
        }
    }
    if (added > 0 && delegate_) {
        delegate_->progressableOperationDidUpdate(*this);
    }
    return added;
}

void DownloadOperation::_download() {
    // The size is read afresh at each step, so images appended during a run are reached too.
    // Cancelling only sets a flag: the save in progress completes, and this test then ends the
    // batch.
    if (currentStep_ >= items_.size() || isCancelled_) {
        _finish();
        return;
    }
    ZRLog("Downloading " + std::to_string(currentStep_ + 1) + " / " + std::to_string(items_.size()) + ".");
    // Copied rather than referenced, because append() may reallocate items_ while the save runs.
    const auto item = items_[currentStep_];
    std::weak_ptr<DownloadOperation> weak = weak_from_this();
    // Saves complete later on the main queue, so a long batch never nests.
    item->download(false, [weak, item](std::optional<std::string> error) {
        ZRLog("Done downloading " + item->debugDescription() + ".");
        auto operation = weak.lock();
        if (!operation) {
            return;
        }
        if (error) {
            // A failure is noted and the batch moves on. With three images of which the second
            // fails, currentStep_ still reaches 3 and errors_ holds one text.
            operation->errors_.push_back(*error);
        }
        ++operation->currentStep_;
        if (operation->delegate_) {
            operation->delegate_->progressableOperationDidUpdate(*operation);
        }
        operation->_download();
    });
}

void DownloadOperation::_finish() {
    ZRLog("Downloaded all items.");
    // Clearing the slot and closing the window may release the other owners, so this reference
    // keeps the object alive to the end of the method.
    const auto self = shared_from_this();
    if (runningOperation() == self) {
        runningOperation().reset();
    }
    // The pointer is cleared before the call, so the delegate hears of the finish once and gets no
    // updates after it.
    if (auto* delegate = std::exchange(delegate_, nullptr)) {
        delegate->progressableOperationDidFinish(*this);
    }
    // The window holds this operation; it goes after the delegate was told.
    auto window = std::move(progressWindow_);
    // A cancelled batch that also had failures shows both the banner and the alert below; one with
    // failures alone shows just the alert.
    if (isCancelled_) {
        showBanner("Cancelled");
    } else if (errors_.empty()) {
        showBanner("Downloaded");
    }
    if (!errors_.empty()) {
        std::string details;
        for (const auto& error : errors_) {
            details += (details.empty() ? "" : "\n") + error;
        }
        ZRAlert alert;
        alert.setAlertStyle(ZRAlert::Style::Warning);
        alert.setMessageText(Localized("Some images failed to download."));
        alert.setInformativeText(details);
        alert.addOKButton();
        alert.show([](int) {});
    }
    window.reset();
}

// ---- Popover ----

ZRUGEImagesPopover::ZRUGEImagesPopover(Gtk::Widget& button) {
    popover_.set_parent(button);
    popover_.add_css_class("uge-images-popover");
    popover_.signal_closed().connect([this] {
        // Dropped once the popover's own signal has returned.
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ZRUGEImagesPopover::closed));
    });
}

ZRUGEImagesPopover::~ZRUGEImagesPopover() {
    // The child belongs to the controller's view, so it is detached before the controller goes.
    // The popover was parented by hand and must be unparented by hand.
    popover_.unset_child();
    controller_.reset();
    popover_.unparent();
}

void ZRUGEImagesPopover::show(std::vector<std::shared_ptr<ImageItem>> items) {
    popover_.unset_child();
    controller_ = std::make_unique<ZRUGEImagesViewController>(std::move(items));
    popover_.set_child(controller_->view());
    popover_.popup();
}

void ZRUGEImagesPopover::addItem(const std::shared_ptr<ImageItem>& item) {
    // A controller may linger between the popover's closing and the idle call, so visibility is
    // tested as well.
    if (controller_ && popover_.get_visible()) {
        controller_->addItem(item);
    }
}

void ZRUGEImagesPopover::closed() {
    // The popover may have been shown again before the idle call ran, and its new content must
    // then stay.
    if (popover_.get_visible()) {
        return;
    }
    popover_.unset_child();
    controller_.reset();
}
