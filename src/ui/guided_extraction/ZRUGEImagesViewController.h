#pragma once

#include <giomm/liststore.h>
#include <glibmm/object.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/gridview.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/spinner.h>
#include <sigc++/trackable.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRObject.h"
#include "ZRCoreUI/ZRNib.h"
#include "ZRCoreUI/ZRProgressableOperation.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

class ZROperationProgressWindowController;

// When the extraction window forgets the images it found; stored by raw value.
enum class ZRUGEImageResultClearingPreference : int {
    onNavigation = 0,
    onCrossSiteNavigation = 1,
    never = 2,
};

template <>
struct ZRRawRepresentable<ZRUGEImageResultClearingPreference>
    : ZRRawRepresentableCases<ZRUGEImageResultClearingPreference,
                              ZRUGEImageResultClearingPreference::onNavigation,
                              ZRUGEImageResultClearingPreference::onCrossSiteNavigation,
                              ZRUGEImageResultClearingPreference::never> {};

namespace ZRUGEImageClearing {

inline constexpr std::string_view kPreferenceKey = "ZRImageResultClearingPreference";

// The stored choice; absent or unknown values read as onNavigation.
ZRUGEImageResultClearingPreference storedPreference();
void store(ZRUGEImageResultClearingPreference preference);
// Whether a committed main-frame navigation from previousURL to url clears
// the found images. Across sites means anything but the same host on both
// sides, compared exactly.
bool clearsImages(ZRUGEImageResultClearingPreference preference, const std::optional<URL>& url,
                  const std::optional<URL>& previousURL);

}  // namespace ZRUGEImageClearing

// One found image in the grid's model.
class ZRUGEImageObject : public Glib::Object {
public:
    using ImageItem = ZRUGEResourceProcessor::ImageItem;
    static Glib::RefPtr<ZRUGEImageObject> create(std::shared_ptr<ImageItem> item);
    const std::shared_ptr<ImageItem>& item() const { return item_; }

protected:
    explicit ZRUGEImageObject(std::shared_ptr<ImageItem> item);

private:
    std::shared_ptr<ImageItem> item_;
};

// The content of the images popover: the images found when it opened (and
// those found while it is open), when the window forgets them, and saving
// them all. Main thread only.
class ZRUGEImagesViewController : public ZRNibController, public ZRObject {
public:
    using ImageItem = ZRUGEResourceProcessor::ImageItem;
    class DownloadOperation;

    static constexpr const char* kNibName = "ZRUGEImagesViewController";
    static constexpr const char* kItemIdentifier = "ZRUGEImageCollectionViewItem";

    // A copy of the window's list at the moment the popover opens.
    explicit ZRUGEImagesViewController(std::vector<std::shared_ptr<ImageItem>> items);
    ~ZRUGEImagesViewController() override;

    Gtk::Widget& view() const { return outlet<Gtk::Widget>("view"); }
    Gtk::GridView& collectionView() const { return outlet<Gtk::GridView>("_collectionView"); }
    Gtk::DropDown& imageClearingPreferencesPopUpButton() const {
        return outlet<Gtk::DropDown>("_imageClearingPreferencesPopUpButton");
    }
    Gtk::Button& downloadAllButton() const { return outlet<Gtk::Button>("downloadAllButton"); }
    // Shown while single saves run.
    Gtk::Widget& savingIndicator() const { return outlet<Gtk::Widget>("savingIndicator"); }

    const std::vector<std::shared_ptr<ImageItem>>& items() const { return items_; }
    void addItem(std::shared_ptr<ImageItem> item);
    // Starts a batch of every listed image, or adds the ones it lacks to the running one.
    void downloadAll();
    void imageClearingPreferencesDidChange();

private:
    void viewDidLoad();

    std::vector<std::shared_ptr<ImageItem>> items_;
    Glib::RefPtr<Gio::ListStore<ZRUGEImageObject>> model_;
    sigc::connection progressConnection_;
    bool restoring_ = false;
};

// Saves images one after the other into the download folder, shown in a
// progress window that can cancel it. One batch at a time; it outlives the
// popover. Main thread only.
class ZRUGEImagesViewController::DownloadOperation final
    : public ZRProgressableOperation,
      public std::enable_shared_from_this<DownloadOperation> {
public:
    // The running batch, if any.
    static std::shared_ptr<DownloadOperation> shared();
    // A new batch shown over the parent window; it starts at once.
    static std::shared_ptr<DownloadOperation> start(std::vector<std::shared_ptr<ImageItem>> items,
                                                    Gtk::Window* parent);

    explicit DownloadOperation(std::vector<std::shared_ptr<ImageItem>> items);
    ~DownloadOperation() override;

    std::string currentActionName() const override { return "Downloading..."; }
    std::size_t currentStep() const override { return currentStep_; }
    std::size_t numberOfSteps() const override { return items_.size(); }
    ZRProgressableOperationDelegate* delegate() const override { return delegate_; }
    void setDelegate(ZRProgressableOperationDelegate* delegate) override { delegate_ = delegate; }
    void cancel() override { isCancelled_ = true; }

    bool isCancelled() const { return isCancelled_; }
    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<std::shared_ptr<ImageItem>>& items() const { return items_; }
    // The window following the batch while it runs.
    ZROperationProgressWindowController* progressWindow() const { return progressWindow_.get(); }

    // Adds the images this batch does not hold yet, in order; returns how many.
    std::size_t append(const std::vector<std::shared_ptr<ImageItem>>& items);

private:
    void _download();
    void _finish();

    std::size_t currentStep_ = 0;
    ZRProgressableOperationDelegate* delegate_ = nullptr;
    std::vector<std::string> errors_;
    bool isCancelled_ = false;
    std::vector<std::shared_ptr<ImageItem>> items_;
    std::unique_ptr<ZROperationProgressWindowController> progressWindow_;
};

// The images button's popover: made with its content each time it opens and
// emptied when it closes. Main thread only.
class ZRUGEImagesPopover : public sigc::trackable {
public:
    using ImageItem = ZRUGEResourceProcessor::ImageItem;

    explicit ZRUGEImagesPopover(Gtk::Widget& button);
    ~ZRUGEImagesPopover();

    void show(std::vector<std::shared_ptr<ImageItem>> items);
    // A newly found image, while the popover is open.
    void addItem(const std::shared_ptr<ImageItem>& item);

    Gtk::Popover& popover() { return popover_; }
    // The content while the popover is open, else null.
    ZRUGEImagesViewController* viewController() const { return controller_.get(); }

private:
    void closed();

    Gtk::Popover popover_;
    std::unique_ptr<ZRUGEImagesViewController> controller_;
};
