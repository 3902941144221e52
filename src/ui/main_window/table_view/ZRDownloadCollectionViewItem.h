#pragma once

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenu.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZRCore/NotificationCenter.h"
#include "ui/main_window/ZRProgressObservers.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItemViews.h"

class VQTooltipButton;
class ZRDownloadProgressView;
class ZRDownloadTitleTextField;
class ZRThumbnailImageView;

// One row of the download queue: shows one download and keeps itself current
// through the progress manager. Made by the queue's list-item factory, which
// owns it for as long as the list item lives and rebinds it to the download
// of the position it shows. Its layout is the nib "ZRDownloadCollectionViewItem".
//
// Commands are the actions of the group "row" on the row's widget; menus are
// built afresh each time they open, and every command reads the download's
// state again when it runs. Main thread only.
class ZRDownloadCollectionViewItem final : public ZRDownloaderProgressObserver {
public:
    static constexpr const char* reuseIdentifier = "ZRDownloadCollectionViewItem";
    static constexpr const char* kNibName = "ZRDownloadCollectionViewItem";
    static constexpr const char* kActionGroup = "row";

    // The status line and the value handed to the progress bar.
    struct Progress {
        std::string text;
        double fraction = 0;
    };

    // What the user picked in a save or folder panel; nothing for Cancel.
    struct PanelRequest {
        enum class Kind { save, chooseFolder };
        Kind kind = Kind::save;
        std::string suggestedName;
        std::vector<std::string> allowedFileTypes;  // extensions without the dot
        std::optional<std::filesystem::path> initialFolder;
    };
    using PanelRunner = std::function<std::optional<std::filesystem::path>(const PanelRequest&)>;
    // Panels run modally through this; tests put their own in.
    static void setPanelRunner(PanelRunner runner);
    static std::optional<std::filesystem::path> runPanel(const PanelRequest& request);

    // The rows' and the queue grid's style, once per display.
    static void installStyle();

    ZRDownloadCollectionViewItem();
    ~ZRDownloadCollectionViewItem() override;
    ZRDownloadCollectionViewItem(const ZRDownloadCollectionViewItem&) = delete;
    ZRDownloadCollectionViewItem& operator=(const ZRDownloadCollectionViewItem&) = delete;

    // The row's widget, for the list item to show.
    Gtk::Widget& view() { return view_; }

    const ZRDownloaderPointer& downloader() const { return downloader_; }
    // Binds the row to a download: the progress registration moves with it.
    void setDownloader(ZRDownloaderPointer downloader);

    // Before the row is bound to another download: a fade-in of the reused row.
    void prepareForReuse();

    // ---- Binding and display ----
    void reloadTitle();
    // What the title line shows: the engine's title, else the link's file name, else its host.
    static std::string displayTitle(const ZRDownloader& downloader);
    void toggleThumbnail();
    void updateAppearance();
    void updateStartButtonImage();
    void updateDownloaderProgressAndState();
    Progress progress() const;
    void reloadDetailsLabel();
    const std::string& accessibilityLabel() const { return _accessibilityLabel; }
    // The last text handed to assistive technologies to speak, and when.
    const std::optional<std::string>& lastAnnouncement() const { return lastAnnouncement_; }

    // ---- Start and stop buttons ----
    void startButtonAction();
    void stopButtonAction();

    // ---- Mouse-over options ----
    void mouseEntered();
    void mouseExited();
    bool isShowingMouseOverOptions() const;

    // ---- Menus ----
    // The context menu for the download as it is now (with the actions' states set).
    Glib::RefPtr<Gio::Menu> makeContextMenu();
    // Pops it up under the options button, or at a point of the row.
    void showMenu(std::optional<std::pair<double, double>> at = std::nullopt);
    Glib::RefPtr<Gio::Menu> makeSubtitlesMenu();
    void showSubtitlesMenu();
    bool addPriorityMenuItem(Gio::Menu& menu);
    bool addPostprocessingMenuItem(Gio::Menu& menu);
    // The pull-down's items and title of the mouse-over options.
    Glib::RefPtr<Gio::Menu> makePostprocessingPullDownMenu();
    std::string postprocessingPullDownTitle() const;
    void reloadQualitiesPopUpButton();
    // The qualities as the menu lists them: the highest first.
    std::vector<ZRVideoQuality> sortedQualities() const;
    static std::string qualityMenuTitle(const ZRVideoQuality& quality);

    // ---- Commands (also the actions of the group "row") ----
    void startDownload();
    void pauseDownload();
    void resumeDownload();
    void stopDownload();
    void removeDownload();
    void setStopDate();
    void reloadConfiguration();
    void reportFailedDownload();
    void changePostprocessingOption(int rawValue);
    void changePreset(const std::string& identifier);
    void changePriority(int rawValue);
    void selectQuality(int index);
    void selectSubtitles(int index);
    void downloadSpecificSubtitles(int index);
    void downloadSubtitles();
    void saveMetadata();
    void saveThumbnail();
    void renameDownload();
    void selectDestination();
    void openWithApplication(const std::string& applicationIdentifier);
    void openInMorvane(const std::string& presetIdentifier);
    void openSelectedLinkInBrowser();
    void openInUserGuidedExtraction();
    void openInExternalApplication();
    void revealDownloadInFinder();
    void moveToTrash();
    void quickLook();
    void copySelectedLink(bool downloadURL);

    // The page link: the referer when there is one, else the media URL.
    URL pageLink() const;
    // The save-panel extension of a subtitle track.
    static std::string subtitleFileExtension(const ZRSubtitleQuality& track, bool keepOriginalFormat);
    // Whether a retry of the download is under way (from any row).
    static bool isRetryUnderWay(const ZRDownloader& downloader);

    // ---- Parts, for the queue views and for tests ----
    const Glib::RefPtr<Gio::SimpleActionGroup>& actionGroup() const { return actions_; }
    VQTooltipButton& startButton() const { return *_startButton; }
    Gtk::Button& stopButton() const { return *_stopButton; }
    VQTooltipButton& optionsButton() const { return *_optionsButton; }
    VQTooltipButton& subtitlesButton() const { return *_subtitlesButton; }
    ZRDownloadCollectionViewItemProgressIndicator& activityIndicator() const { return *_activityIndicator; }
    bool isActivityIndicatorAnimating() const { return _activityIndicator->get_spinning(); }
    ZRDownloadTitleTextField& titleLabel() const { return *_titleLabel; }
    Gtk::Label& statusLabel() const { return *_statusLabel; }
    Gtk::Label& detailsLabel() const { return *_detailsLabel; }
    ZRDownloadProgressView& progressView() const { return *_progressView; }
    ZRThumbnailImageView& backgroundImageView() const { return *_backgroundImageView; }
    Gtk::MenuButton& postprocessingPopUpButton() const { return *_postprocessingPopUpButton; }
    Gtk::MenuButton& qualitiesPopUpButton() const { return *_qualitiesPopUpButton; }
    Gtk::Widget& mouseOverOptionsView() const { return *_mouseOverOptionsView; }
    Gtk::PopoverMenu* contextMenuPopover() const { return menuPopover_.get(); }
    // The state the progress bar draws: "error", "cancelled", "finished" or "".
    std::string progressViewStyle() const;
    bool isProgressViewIndeterminate() const;
    // Whether the preview shows a picture.
    bool hasPreviewImage() const;

    // ---- Progress observer ----
    void downloaderDidBegin(const ZRDownloaderPointer& downloader) override;
    void downloaderDidFinish(const ZRDownloaderPointer& downloader) override;
    void downloaderDidUpdateMetadata(const ZRDownloaderPointer& downloader,
                                     const ZRDownloader::Metadata& metadata) override;
    void downloaderDidUpdateProgress(const ZRDownloaderPointer& downloader,
                                     const ZRDownloader::Progress& progress) override;
    void downloaderDidUpdateState(const ZRDownloaderPointer& downloader, ZRDownloader::State state) override;

private:
    void viewDidLoad();
    void installActions();
    void updatePreviewImage(const ZRDownloader::Metadata& metadata);
    void setPreviewImage(const ZRDownloader::Image& image);
    void updateAccessibility(bool forceAnnouncements);
    bool isSelectedInFocusedList() const;
    void hideMouseOverlay();
    void syncMouseOverWithPointer();
    void setActionStates();
    bool isPopUpOpen() const;
    // After a pop-up's menu was replaced: the options close with its popover.
    void watchPopUp(Gtk::MenuButton& popUp);
    void popUp(const Glib::RefPtr<Gio::Menu>& menu, Gtk::Widget& parent,
               std::optional<std::pair<double, double>> at);
    void showErrorAlert(const std::string& message);
    std::string suggestedFileName(const std::string& extension) const;
    void retryInPlace();

    Glib::RefPtr<Gtk::Builder> builder_;
    Gtk::Box view_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gtk::EventControllerMotion> motion_;

    // Fields of the row.
    std::string _accessibilityLabel;
    std::chrono::steady_clock::time_point _accessibilityLabelLastAnnouncement;
    ZRDownloadCollectionViewItemProgressIndicator* _activityIndicator = nullptr;
    ZRThumbnailImageView* _backgroundImageView = nullptr;
    Gtk::Label* _detailsLabel = nullptr;
    Gtk::Widget* _mouseOverOptionsView = nullptr;
    VQTooltipButton* _optionsButton = nullptr;
    Gtk::MenuButton* _qualitiesPopUpButton = nullptr;
    Gtk::MenuButton* _postprocessingPopUpButton = nullptr;
    ZRDownloadProgressView* _progressView = nullptr;
    VQTooltipButton* _startButton = nullptr;
    Gtk::Label* _statusLabel = nullptr;
    Gtk::Button* _stopButton = nullptr;
    VQTooltipButton* _subtitlesButton = nullptr;
    ZRDownloadTitleTextField* _titleLabel = nullptr;
    Gtk::Box* controlsBox_ = nullptr;
    std::optional<std::string> _currentStartButtonImageName;
    ZRDownloaderPointer downloader_;

    std::optional<std::string> lastAnnouncement_;
    std::unique_ptr<Gtk::PopoverMenu> menuPopover_;
    std::vector<NotificationCenter::ObserverToken> observers_;
    bool destroying_ = false;
};
