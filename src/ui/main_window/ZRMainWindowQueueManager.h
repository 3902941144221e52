#pragma once

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRNib.h"
#include "ZRCoreUI/ZRViewTimer.h"
#include "ui/main_window/ZRQueueManagerBase.h"

class ZRDropZoneView;
class ZRMainWindow;

// The queue of the main window: the drop zone while the queue is empty, the
// grid of rows while it holds downloads, the spinner while links are
// processed, the launcher badge and progress, and the finish actions (help
// popover, notice, sound, media library, rating prompt, history, and sleep
// or quit once everything is done). Links the engine could not process lead
// to the custom-integration offer, the user-guided extraction or a support
// request. One instance, made with the main window. Main thread only.
class ZRMainWindowQueueManager : public ZRQueueManagerBase, public ZRLinkProcessingProgressObserver {
public:
    static constexpr ZRPreferenceKey<bool> didShowSupportButtonHelpPopoverKey{
        "ZRDidShowSupportButtonHelpPopover", false};
    // A single unprocessable link opens in the user-guided extraction at once.
    static constexpr ZRPreferenceKey<bool> automaticallyOpenUnsupportedLinksInUGEKey{
        "ZRAutomaticallyOpenUnsupportedLinksInUGE", false};
    static constexpr int kMaximumNumberOfColumns = 10;
    static constexpr int kNumberOfDownloadsBeforeRating = 10;

    ZRMainWindowQueueManager(const ZRNibController& nib, ZRMainWindow& mainWindow);
    ~ZRMainWindowQueueManager() override;

    void awakeFromNib() override;

    Gtk::Window* window() const { return window_; }
    ZRDropZoneView* canvas() const { return _canvas; }
    Gtk::ScrolledWindow* scrollView() const { return scrollView_; }
    Gtk::Widget* loadingIndicator() const { return _windowLoadingIndicatorView; }
    // The queue is shown (or fading in) rather than the drop zone.
    bool isQueueShown() const;
    bool isLoadingIndicatorShown() const;
    Gtk::Popover* supportButtonHelpPopover() const { return helpPopover_; }

    // ---- Observers ----
    void queueDidAddDownloader(const ZRDownloaderPointer& downloader) override;
    void queueDidRemoveDownloader(const ZRDownloaderPointer& downloader) override;
    void downloaderDidBegin(const ZRDownloaderPointer& downloader) override;
    void downloaderDidFinish(const ZRDownloaderPointer& downloader) override;
    void downloaderDidUpdateProgress(const ZRDownloaderPointer& downloader,
                                     const ZRDownloader::Progress& progress) override;
    void downloaderDidUpdateState(const ZRDownloaderPointer& downloader, ZRDownloader::State state) override;
    void linkProcessingDidBegin() override;
    void linkProcessingDidEnd(const std::vector<ZRProcessedURL>& failedLinks) override;

    void updateStatisticsLabel() override;

    // Whether the queue is done: every download finished without an error
    // and no link still being processed.
    static bool isEveryDownloadDone();

    // How quitting happens (the application's quit; replaceable for tests).
    void setTerminateHandler(std::function<void()> handler) { terminate_ = std::move(handler); }

    // Whether a registry pattern matches a link. The pattern is the
    // registry's (outside input): compiled as a plain expression, with a
    // limit on the matching work; any failure counts as no match.
    static bool registryPatternMatches(const std::string& pattern, const URL& url);

    // What the user is told about the links link processing failed on.
    struct FailedLinksDecision {
        enum class Kind { banner, offerIntegration, openInUserGuidedExtraction, unprocessableLinkAlert };
        Kind kind = Kind::unprocessableLinkAlert;
        std::size_t entry = 0;  // the registry entry offered
    };
    // For a non-empty list, with the registry's patterns in registry order.
    static FailedLinksDecision decisionForFailedLinks(const std::vector<ZRProcessedURL>& failedLinks,
                                                      const std::vector<std::string>& registryPatterns);

    void _addFileToiTunes(const ZRDownloaderPointer& downloader);
    void _handleLinkProcessingFailUserResponse(int response, const std::vector<ZRProcessedURL>& failedLinks);
    // Asks logind to suspend; `then` runs once logind answered or the request failed.
    void _putComputerToSleep(std::function<void()> then = {});
    void _showSupportButtonHelpPopover(const ZRDownloaderPointer& downloader);
    void _showTableView();

private:
    void _updateTouchBarControls();
    void _endOfQueueStep(const ZRDownloaderPointer& downloader);
    void _showDropZone(bool makeFirstResponder);
    void _handleFailedLinks(const std::vector<ZRProcessedURL>& failedLinks);
    void _offerCustomIntegration(const std::string& entryIdentifier, const URL& url);
    void _showUnprocessableLinkAlert(const std::vector<ZRProcessedURL>& failedLinks);
    void fadeIn(Gtk::Widget& widget);
    void fadeOut(Gtk::Widget& widget);

    Gtk::Window* window_ = nullptr;
    Gtk::Button* _supportButton = nullptr;
    Gtk::Label* _loadingIndicatorLabel = nullptr;
    Gtk::Spinner* _loadingIndicatorView = nullptr;
    Gtk::Widget* _windowLoadingIndicatorView = nullptr;
    Gtk::Button* userGuidedExtractionButton_ = nullptr;
    Gtk::ScrolledWindow* scrollView_ = nullptr;
    bool _didWakeFromNib = false;
    ZRDropZoneView* _canvas = nullptr;
    Gtk::Popover* helpPopover_ = nullptr;
    std::map<Gtk::Widget*, std::unique_ptr<ZRViewTimer>> fades_;
    std::function<void()> terminate_;
};
