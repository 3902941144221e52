#pragma once

#include <giomm/simpleactiongroup.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/infobar.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/revealer.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <gtkmm/togglebutton.h>

#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "ZRCore/PropertyList.h"
#include "ZRCore/URL.h"
#include "ZRCore/URLRequest.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRNib.h"
#include "ui/guided_extraction/WebViewProvider.h"
#include "ui/guided_extraction/ZRUGEFoundItems.h"
#include "ui/guided_extraction/ZRUGEHistory.h"
#include "ui/guided_extraction/ZRUGEImagesViewController.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

class ZRBadgedButton;
class ZRUGESubtitles;
class ZRUGEAddressField;
class ZRUGEBookmarksViewController;
struct ZRUGEBookmark;

// The user-guided extraction: one browser window, shared by the whole
// application, that watches what its pages load and lists the media among
// it. Made on first use; closing it releases the window with its browser,
// classifier and lists, so the next use starts empty. Main thread only.
class ZRGuidedExtractionWindowController : public ZRWindowController,
                                           public WebViewProviderDelegate,
                                           public ZRUGEResourceProcessorDelegate,
                                           public ZRUserGuidedExtractionInterface {
public:
    using ExtractedItem = ZRUGEResourceProcessor::ExtractedItem;
    using DownloaderItem = ZRUGEResourceProcessor::DownloaderItem;
    using ImageResultClearingPreference = ZRUGEImageResultClearingPreference;

    static constexpr const char* kNibName = "ZRGuidedExtractionWindowController";
    // Where the browser keeps its options (ZRPreferences::encode).
    static constexpr std::string_view kOptionsKey = "ZRUserGuidedExtractionOptions";
    static constexpr std::string_view kPopupWindowsEnabledKey = "ZRPopupWindowsEnabledInUserGuidedExtraction";
    // Add All's remembered answer: whether to ask, and as a playlist or not.
    static constexpr std::string_view kSuppressPlaylistPromptKey =
        "ZRSuppressPlaylistPromptInUserGuidedExtraction";
    static constexpr std::string_view kAutomaticPlaylistKey = "ZRAutomaticPlaylistInUserGuidedExtraction";
    static constexpr std::string_view kFirstRunKey = "ZRGuidedExtractionFirstRun_L3_b2";
    static constexpr int kSidebarWidth = 320;

    // The saved options of the browser.
    struct Options {
        bool includeCompatibilityLayer = true;
        bool isMuted = true;
        bool isSidebarShown = true;
        URLRequest::UserAgent userAgent;

        friend bool operator==(const Options&, const Options&) = default;
        static auto codingKeys() {
            return std::make_tuple(
                PropertyListCodingKey("includeCompatibilityLayer", &Options::includeCompatibilityLayer),
                PropertyListCodingKey("isMuted", &Options::isMuted),
                PropertyListCodingKey("isSidebarShown", &Options::isSidebarShown),
                PropertyListCodingKey("userAgent", &Options::userAgent));
        }
    };

    // The window controller, made now when there is none (the window is not shown).
    static ZRGuidedExtractionWindowController& shared();
    // The window controller while there is one, else null.
    static ZRGuidedExtractionWindowController* existingShared();

    // Loads the URL in the shared window and brings it to the front.
    static void openURLInUserGuidedExtraction(const URL& url);

    // The page last loaded, typed or committed; nothing before the first and once the window closed.
    static std::optional<URL> currentURL();

    // The preferences' reset of warnings: Add All asks again. Its remembered
    // answer stays for when it is told not to ask once more.
    static void resetWarnings();

    // A page from outside the window (the router, the queue, the dialogs):
    // http and https only; anything else is refused with a log line.
    void loadURL(const URL& url);
    // A page or script from inside the window (a bookmark): a "javascript:"
    // URL runs in the page on screen; any other URL is shown and loaded.
    void loadURLFromWindow(const URL& url);

    // ---- Found links ----
    // The item is held here: the row that asks may be rebound meanwhile.
    void addLinkToDownloadQueue(std::shared_ptr<DownloaderItem> item, bool displayNotification,
                                bool removeFromTableView);
    // The item's downloader, titled and formatted for the queue.
    static std::shared_ptr<ZRDownloader> _downloader(const DownloaderItem& item);
    void addAll();
    void clear();
    void _removeLinksFromTableView(const std::vector<std::shared_ptr<DownloaderItem>>& items);
    // A row's link was renamed: the rows show it again.
    void linkDidChange(const DownloaderItem& item);
    const ZRUGEFoundItems& foundItems() const { return _foundItems; }
    using HistoryController = ZRUGEHistoryController;
    HistoryController& _historyController() { return _history; }
    ZRUGEAddressField& addressFieldCompletion() { return *_addressFieldCompletion; }
    using Bookmark = ZRUGEBookmark;
    using BookmarksViewController = ZRUGEBookmarksViewController;
    // The bookmarks popover's controller, made the first time it opens; else null.
    BookmarksViewController* bookmarksViewController() { return _bookmarksViewController.get(); }
    void showBookmarks();

    // ---- Actions of the window ----
    void go();
    void reload();
    void stopLoading();
    void goBack();
    void goForward();
    void selectAddressBar();
    void search(Gtk::Editable& sender);
    void showExtractedLinksPopover();
    void showExtractedImagesPopover();
    ZRUGEImagesPopover& imagesPopover() const { return *_imagesPopover; }
    void toggleUserAgent(int segment);
    void changeCustomUserAgent(int index);
    void customUserAgentDidChange();
    void toggleMute();
    void togglePopupWindowsEnabled();
    void toggleIncludeCompatibilityLayerEnabled();
    void toggleSidebar();
    void exportToPDF();
    void showHelp();

    // ---- Outlets ----
    Gtk::Entry& addressField() const { return outlet<Gtk::Entry>("addressField"); }
    Gtk::Button& backButton() const { return outlet<Gtk::Button>("backButton"); }
    Gtk::Button& forwardButton() const { return outlet<Gtk::Button>("forwardButton"); }
    Gtk::Button& reloadButton() const { return outlet<Gtk::Button>("reloadButton"); }
    // The first open's welcome, over the page.
    Gtk::InfoBar& quickHelpBar() const { return outlet<Gtk::InfoBar>("quickHelpBar"); }
    Gtk::ProgressBar& progressBar() const { return outlet<Gtk::ProgressBar>("progressBar"); }
    Gtk::Spinner& spinningProgressIndicator() const {
        return outlet<Gtk::Spinner>("spinningProgressIndicator");
    }
    ZRBadgedButton& extractedLinksToolbarButton() const { return *_extractedLinksToolbarButton; }
    ZRBadgedButton& extractedSubtitleItemsToolbarButton() const {
        return *_extractedSubtitleItemsToolbarButton;
    }
    ZRBadgedButton& extractedImageItemsToolbarButton() const { return *_extractedImageItemsToolbarButton; }
    ZRBadgedButton& muteButton() const { return *_muteButton; }
    Gtk::Revealer& extractedLinksToolbarButtonRevealer() const {
        return outlet<Gtk::Revealer>("extractedLinksToolbarButtonRevealer");
    }
    Gtk::ToggleButton& toggleSidebarButton() const {
        return outlet<Gtk::ToggleButton>("toggleSidebarButton");
    }
    Gtk::Revealer& sidebarRevealer() const { return outlet<Gtk::Revealer>("sidebarRevealer"); }
    Gtk::Separator& sidebarSeparator() const { return outlet<Gtk::Separator>("sidebarSeparator"); }
    Gtk::SearchEntry& searchField() const { return outlet<Gtk::SearchEntry>("searchField"); }
    Gtk::SearchEntry& extractedLinksPopoverSearchField() const {
        return outlet<Gtk::SearchEntry>("extractedLinksPopoverSearchField");
    }
    Gtk::ListView& extractedLinksTableView() const {
        return outlet<Gtk::ListView>("extractedLinksTableView");
    }
    Gtk::ListView& extractedLinksPopoverTableView() const {
        return outlet<Gtk::ListView>("extractedLinksPopoverTableView");
    }
    Gtk::Popover& extractedLinksPopover() const { return outlet<Gtk::Popover>("extractedLinksPopover"); }
    Gtk::Popover& optionsPopover() const { return outlet<Gtk::Popover>("optionsPopover"); }
    Gtk::CheckButton& includeCompatibilityLayerButton() const {
        return outlet<Gtk::CheckButton>("includeCompatibilityLayerButton");
    }
    Gtk::CheckButton& enablePopupWindowsCheckBox() const {
        return outlet<Gtk::CheckButton>("enablePopupWindowsCheckBox");
    }
    // The switcher's selected segment: 0 default, 1 default mobile, 2 custom.
    int userAgentSegment() const;
    Gtk::Widget& customUserAgentContainer() const { return outlet<Gtk::Widget>("customUserAgentContainer"); }
    Gtk::Entry& customUserAgentTextField() const { return outlet<Gtk::Entry>("customUserAgentTextField"); }
    Gtk::MenuButton& customUserAgentsPopUpButton() const {
        return outlet<Gtk::MenuButton>("customUserAgentsPopUpButton");
    }

    WebViewProvider& webViewProvider();
    ZRUGEResourceProcessor& resourceProcessor() { return *_resourceProcessor; }

    // ---- The provider's and the processor's calls ----
    void webViewDidCommitMainFrameLoad(const std::optional<URL>& url,
                                       const std::optional<URL>& previousURL) override;
    void webViewDidFinishMainFrameLoad() override;
    void webViewDidVisit(const URL& url, const std::string& pageTitle) override;
    void webViewDidUpdateProgress(double progress) override;
    bool resourceProcessorShouldProcessItemAtURL(ZRUGEResourceProcessor& processor, const URL& url) override;
    void resourceProcessorDidAddItem(ZRUGEResourceProcessor& processor,
                                     const std::shared_ptr<ExtractedItem>& item) override;
    void runExtensions(const ZRUGEResourceProcessor::Request& request,
                       const HTTPURLResponse& response) override;

    // ---- The site extensions' interface ----
    // From any thread; filed on the main thread like found links, so one
    // already listed is not listed twice.
    void addDownloaders(const std::vector<std::shared_ptr<ZRDownloader>>& downloaders) override;
    void evaluateJavaScript(const std::string& script,
                            std::function<void(std::optional<std::string>)> completion) override;

    // The subtitles button's menu and saves.
    ZRUGESubtitles& subtitles() { return *_subtitles; }

    ~ZRGuidedExtractionWindowController() override;

private:
    ZRGuidedExtractionWindowController();
    void windowDidLoad();
    void connectActions();
    void setUpLinkTable(Gtk::ListView& table);
    void restoreOptions();
    void _applyUserAgent(const std::string& agent);
    void _updateMuteButton();
    void _updateSidebarVisibility(bool animated);
    void _updateExtractedLinksButtonVisibility(bool animated);
    void _updateExtractedLinksButtonBadges();
    void _updateNavigationState();
    void _setLoading(bool loading);
    void _handOver(const std::vector<std::shared_ptr<DownloaderItem>>& links, bool asPlaylist);
    void _bringMainWindowFront();
    void _showQuickHelp();
    void _loadURL(const URL& url);
    void windowWillClose();
    void tearDownBrowser();

    // The classifier outlives the provider, which holds it by reference.
    std::unique_ptr<ZRUGEResourceProcessor> _resourceProcessor;
    std::unique_ptr<WebViewProvider> _webViewProvider;
    ZRUGEFoundItems _foundItems;
    ZRUGEHistoryController _history;
    ZRBadgedButton* _extractedLinksToolbarButton = nullptr;
    ZRBadgedButton* _extractedSubtitleItemsToolbarButton = nullptr;
    ZRBadgedButton* _extractedImageItemsToolbarButton = nullptr;
    ZRBadgedButton* _muteButton = nullptr;
    std::unique_ptr<ZRUGESubtitles> _subtitles;
    std::unique_ptr<ZRUGEImagesPopover> _imagesPopover;
    Glib::RefPtr<Gio::SimpleActionGroup> _actions;
    // Add All's question while it is open; the window's close cancels it.
    std::optional<ZRAlert> _addAllPrompt;
    bool _loading = false;
    bool _closed = false;
    bool _syncingSearch = false;
    bool _restoring = false;
    std::unique_ptr<ZRUGEAddressField> _addressFieldCompletion;
    std::unique_ptr<BookmarksViewController> _bookmarksViewController;
};
