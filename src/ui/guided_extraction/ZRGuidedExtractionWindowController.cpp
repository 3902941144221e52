/*
 * Runs the extraction browser window through one shared controller that ties the address bar,
 * toolbar and sidebar to a web view provider, a resource processor and the store of found items.
 * Addresses go to the provider, whose callbacks update the address, the progress and the buttons.
 * Items the processor finds are filed, counted in badges, listed in tables and handed to the
 * downloads controller on request. Hiding the window ends the controller's life: _closed is set,
 * the browser is torn down and the instance is released on idle, so code that may run late has to
 * check _closed or a weak reference first.
 */
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"

#include <giomm/menu.h>
#include <glibmm/main.h>
#include <gtkmm/actionbar.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/overlay.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/stack.h>
#include <gtkmm/stylecontext.h>

#include <memory>
#include <utility>

#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ZRCoreUI/ZRStyleSheet.h"
#include "ZRCoreUI/ZRSystemNotification.h"
#include "ZRPreferences+UI.h"
#include "ui/guided_extraction/WKWebViewProvider.h"
#include "ui/guided_extraction/ZRBadgedButton.h"
#include "ui/guided_extraction/ZRUGEAddressField.h"
#include "ui/guided_extraction/ZRUGEBookmarks.h"
#include "ui/guided_extraction/ZRUGEExtensionLinks.h"
#include "ui/guided_extraction/ZRUGELinkCells.h"
#include "ui/guided_extraction/ZRUGESubtitles.h"
#include "ui/guided_extraction/ZRUGEUserAgents.h"

namespace {

using Options = ZRGuidedExtractionWindowController::Options;

std::unique_ptr<ZRGuidedExtractionWindowController>& sharedController() {
    // The holder is never freed, so a controller still open at exit is not destroyed during static
    // teardown, when GTK may already be gone.
    static auto* controller = new std::unique_ptr<ZRGuidedExtractionWindowController>();
    return *controller;
}

// Kept outside the controller, so currentURL() can answer without creating a window. Loads and
// commits set it, and closing the window empties it.
std::optional<URL>& lastURL() {
    static auto* url = new std::optional<URL>();
    return *url;
}

// Every change writes the whole record, read afresh.
void storeOptions(const std::function<void(Options&)>& change) {
    // Reading inside perform() means the callback alters just the fields it touches, while the
    // rest keep the values stored last.
    ZRPreferences::shared().perform([&](ZRPreferences& preferences) {
        Options options = ZRPreferencesUI::userGuidedExtractionOptions();
        change(options);
        preferences.encode(options, ZRGuidedExtractionWindowController::kOptionsKey);
    });
}

void installStyle() {
    ZRInstallStyleSheet("/com/quenbright/Lumora/css/ZRGuidedExtractionWindowController.css");
}

bool isWebAddress(const URL& url) {
    // Schemes are case-insensitive, so "HTTPS" has to pass as "https" does.
    const std::string scheme = ZRString::lowercasedASCII(url.scheme());
    return scheme == "http" || scheme == "https";
}

}  // namespace

// ---- Shared instance ----

ZRGuidedExtractionWindowController& ZRGuidedExtractionWindowController::shared() {
    auto& controller = sharedController();
    // The slot is empty before the first use and again once a closed window's controller has been
    // released. existingShared() reads the same slot but creates nothing.
    if (!controller) {
        controller.reset(new ZRGuidedExtractionWindowController());
    }
    return *controller;
}

ZRGuidedExtractionWindowController* ZRGuidedExtractionWindowController::existingShared() {
    return sharedController().get();
}

void ZRGuidedExtractionWindowController::openURLInUserGuidedExtraction(const URL& url) {
    auto& controller = shared();
    // An address that loadURL() refuses still brings the window up, with its page unchanged.
    controller.loadURL(url);
    controller.showWindow();
}

std::optional<URL> ZRGuidedExtractionWindowController::currentURL() {
    return lastURL();
}

void ZRGuidedExtractionWindowController::resetWarnings() {
    // Just the suppression flag is taken back. The remembered playlist choice may stay, because
    // addAll() reads it only while that flag is set.
    ZRPreferences::shared().perform(
        [](ZRPreferences& preferences) { preferences.set(kSuppressPlaylistPromptKey, PropertyList(false)); });
}

// ---- Creation ----

ZRGuidedExtractionWindowController::ZRGuidedExtractionWindowController()
    : ZRWindowController(kNibName), _resourceProcessor(std::make_unique<ZRUGEResourceProcessor>()) {
    installStyle();
    // windowDidLoad(), called at the end, uses these four pointers, so they have to be fetched
    // before it.
    _extractedLinksToolbarButton =
        &ZRNib::derivedOutlet<ZRBadgedButton>(builder(), "extractedLinksToolbarButton");
    _extractedSubtitleItemsToolbarButton =
        &ZRNib::derivedOutlet<ZRBadgedButton>(builder(), "extractedSubtitleItemsToolbarButton");
    _extractedImageItemsToolbarButton =
        &ZRNib::derivedOutlet<ZRBadgedButton>(builder(), "extractedImageItemsToolbarButton");
    _muteButton = &ZRNib::derivedOutlet<ZRBadgedButton>(builder(), "muteButton");
    _history.clearOldEntries();
    windowDidLoad();
}

ZRGuidedExtractionWindowController::~ZRGuidedExtractionWindowController() {
    // Does nothing when windowWillClose() has already torn the browser down; a controller
    // destroyed without having been hidden still gets its cleanup here.
    tearDownBrowser();
    // The subtitles object was built on a toolbar button, an overlay and the window, so it goes
    // while those still exist.
    _subtitles.reset();
    // The popover was attached with set_parent(), and GTK leaves it to the caller to detach such a
    // popover before its parent goes.
    extractedLinksPopover().unparent();
    clearWeakReferences();
}

WebViewProvider& ZRGuidedExtractionWindowController::webViewProvider() {
    // Created on first use, and the pointer is empty again after tearDownBrowser(). A call from a
    // closed window would therefore build a second browser, which is why callers that can run late
    // test _closed first.
    if (!_webViewProvider) {
        _webViewProvider = std::make_unique<WKWebViewProvider>(*_resourceProcessor);
    }
    return *_webViewProvider;
}

void ZRGuidedExtractionWindowController::windowDidLoad() {
    if (WKWebView::isResourceLoadDelegateAvailable()) {
        ZRLog("WKWebView.isResourceLoadDelegateAvailable - is available.");
    }
    _resourceProcessor->setDelegate(this);

    _extractedLinksToolbarButton->setSymbolName("link");
    _extractedSubtitleItemsToolbarButton->setSymbolName("captions.bubble");
    _extractedImageItemsToolbarButton->setSymbolName("photo");
    _imagesPopover = std::make_unique<ZRUGEImagesPopover>(*_extractedImageItemsToolbarButton);

    webViewProvider().setDelegate(this);
    auto& enclosing = outlet<Gtk::Box>("webViewEnclosingView");
    // The view sits in this box but belongs to the provider, so tearDownBrowser() has to take it
    // out before it drops the provider.
    if (Gtk::Widget* webView = webViewProvider().webView()) {
        webView->set_hexpand(true);
        webView->set_vexpand(true);
        enclosing.append(*webView);
    } else {
        auto* missing =
            Gtk::make_managed<Gtk::Label>(Localized("Web pages cannot be shown: WebKitGTK is missing."));
        missing->set_hexpand(true);
        missing->add_css_class("dim-label");
        enclosing.append(*missing);
    }

    extractedLinksPopover().set_parent(*_extractedLinksToolbarButton);
    // The cast to a reference throws if the .ui file places the box anywhere but directly inside
    // an overlay.
    _subtitles =
        std::make_unique<ZRUGESubtitles>(_foundItems, *_extractedSubtitleItemsToolbarButton,
                                         dynamic_cast<Gtk::Overlay&>(*enclosing.get_parent()), window());
    setUpLinkTable(extractedLinksTableView());
    setUpLinkTable(extractedLinksPopoverTableView());

    auto menu = Gio::Menu::create();
    const auto& agents = ZRUGEUserAgents::namedAgents();
    for (std::size_t i = 0; i < agents.size(); ++i) {
        auto item = Gio::MenuItem::create(agents[i].title, "");
        // The target is the agent's index in namedAgents(), which the action passes back to
        // changeCustomUserAgent(). Menu and list must therefore keep the same order.
        item->set_action_and_target("uge.custom-agent", Glib::Variant<int>::create(static_cast<int>(i)));
        menu->append_item(item);
    }
    customUserAgentsPopUpButton().set_menu_model(menu);

    // The stored states go into the buttons before connectActions() connects their handlers. Set
    // afterwards, a changed button would store the options again and start a load through reload()
    // or go().
    restoreOptions();
    includeCompatibilityLayerButton().set_active(
        ZRPreferencesUI::userGuidedExtractionOptions().includeCompatibilityLayer);
    enablePopupWindowsCheckBox().set_active(ZRPreferences::shared().boolean(kPopupWindowsEnabledKey, false));
    _updateMuteButton();
    toggleSidebarButton().set_active(ZRPreferencesUI::userGuidedExtractionOptions().isSidebarShown);
    // No animation here or in the next call: the window should open with its sidebar already in
    // place.
    _updateExtractedLinksButtonVisibility(false);
    _updateSidebarVisibility(false);
    _updateExtractedLinksButtonBadges();
    connectActions();
    _addressFieldCompletion = std::make_unique<ZRUGEAddressField>(
        addressField(),
        [this](const std::string& text, std::size_t count) { return _history.search(text, count); },
        [this] { go(); });
    addressField().grab_focus();

    window().signal_show().connect([this] {
        // The flag reads false until the window is first shown and is set before the banner
        // appears, so later windows open without it.
        if (!ZRPreferences::shared().boolean(kFirstRunKey, false)) {
            ZRPreferences::shared().perform(
                [](ZRPreferences& preferences) { preferences.set(kFirstRunKey, PropertyList(true)); });
            _showQuickHelp();
        }
    });
    // Any hide counts as closing, not just the close button, so code that hides this window for a
    // moment would lose the page and the found items.
    window().signal_hide().connect([this] { windowWillClose(); });
    window().property_is_active().signal_changed().connect([this] {
        // The active state can still change as the window goes away. Without the _closed test,
        // _updateNavigationState() would ask for the provider and so create a new one.
        if (window().is_active() && !_closed) {
            _updateNavigationState();
        }
    });
}

// Serves both the sidebar's table and the popover's. Each gets its own selection over the same
// shownLinks() model, so a search or a removal shows in both at once.
void ZRGuidedExtractionWindowController::setUpLinkTable(Gtk::ListView& table) {
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect(
        [](const Glib::RefPtr<Gtk::ListItem>& item) { item->set_child(*Gtk::make_managed<ZRUGELinkRow>()); });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = dynamic_cast<ZRUGELinkRow*>(item->get_child());
        const auto link = std::dynamic_pointer_cast<ZRUGELinkObject>(item->get_item());
        if (row && link) {
            row->setObjectValue(link->item());
        }
    });
    // List views reuse row widgets for other items, so a row lets go of its link as soon as it is
    // unbound.
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* row = dynamic_cast<ZRUGELinkRow*>(item->get_child())) {
            row->setObjectValue(nullptr);
        }
    });
    table.set_factory(factory);
    auto selection = Gtk::SingleSelection::create(_foundItems.shownLinks());
    // With autoselect on, the first row would be selected unasked, and Delete would remove a link
    // the user never picked.
    selection->set_autoselect(false);
    selection->set_can_unselect(true);
    table.set_model(selection);
    gtk_accessible_update_property(GTK_ACCESSIBLE(table.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   Localized("Results Table View").c_str(), -1);
    // Delete removes the selected row, as the row's Remove does.
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this, selection](guint key, guint, Gdk::ModifierType) {
            // False passes the key on, so other keys, and Delete with no row selected, keep their
            // usual effect in the list.
            if (key != GDK_KEY_Delete && key != GDK_KEY_KP_Delete) {
                return false;
            }
            const guint position = selection->get_selected();
            if (position == GTK_INVALID_LIST_POSITION) {
                return false;
            }
            // The selection wraps shownLinks() directly, so its position counts the rows shown,
            // which is what removeShownLinkAt() expects.
            _foundItems.removeShownLinkAt(position);
            _updateExtractedLinksButtonBadges();
            return true;
        },
        false);
    table.add_controller(keys);
}

void ZRGuidedExtractionWindowController::connectActions() {
    addressField().signal_activate().connect([this] { go(); });
    outlet<Gtk::Button>("bookmarksButton").signal_clicked().connect([this] { showBookmarks(); });
    backButton().signal_clicked().connect([this] { goBack(); });
    forwardButton().signal_clicked().connect([this] { goForward(); });
    reloadButton().signal_clicked().connect([this] {
        // One button does both jobs. _setLoading() changes its icon and tooltip together with
        // _loading, so what it shows matches what it does.
        if (_loading) {
            stopLoading();
        } else {
            reload();
        }
    });
    _extractedLinksToolbarButton->signal_clicked().connect([this] { showExtractedLinksPopover(); });
    _extractedImageItemsToolbarButton->signal_clicked().connect([this] { showExtractedImagesPopover(); });
    _muteButton->signal_clicked().connect([this] { toggleMute(); });
    _extractedSubtitleItemsToolbarButton->signal_clicked().connect([this] { _subtitles->showSubtitles(); });
    toggleSidebarButton().signal_toggled().connect([this] {
        if (!_restoring) {
            toggleSidebar();
        }
    });
    includeCompatibilityLayerButton().signal_toggled().connect([this] {
        if (!_restoring) {
            toggleIncludeCompatibilityLayerEnabled();
        }
    });
    enablePopupWindowsCheckBox().signal_toggled().connect([this] {
        if (!_restoring) {
            togglePopupWindowsEnabled();
        }
    });
    const std::pair<const char*, int> segments[] = {
        {"userAgentDefaultButton", 0}, {"userAgentMobileButton", 1}, {"userAgentCustomButton", 2}};
    for (const auto& [name, segment] : segments) {
        auto& button = outlet<Gtk::ToggleButton>(name);
        button.signal_toggled().connect([this, &button, segment = segment] {
            // The signal also fires for a button being switched off, so only the one now active
            // applies its agent. _restoring is set while toggleUserAgent() moves the buttons
            // itself, which would otherwise call it again.
            if (button.get_active() && !_restoring) {
                toggleUserAgent(segment);
            }
        });
    }
    customUserAgentTextField().signal_activate().connect([this] { customUserAgentDidChange(); });
    searchField().signal_search_changed().connect([this] { search(searchField()); });
    extractedLinksPopoverSearchField().signal_search_changed().connect(
        [this] { search(extractedLinksPopoverSearchField()); });
    for (const char* name : {"addAllButton", "popoverAddAllButton"}) {
        outlet<Gtk::Button>(name).signal_clicked().connect([this] { addAll(); });
    }
    for (const char* name : {"clearButton", "popoverClearButton"}) {
        outlet<Gtk::Button>(name).signal_clicked().connect([this] { clear(); });
    }
    outlet<Gtk::Button>("exportButton").signal_clicked().connect([this] {
        optionsPopover().popdown();
        exportToPDF();
    });
    outlet<Gtk::Button>("quickHelpShowHelpButton").signal_clicked().connect([this] {
        quickHelpBar().set_revealed(false);
        showHelp();
    });
    quickHelpBar().signal_response().connect([this](int) { quickHelpBar().set_revealed(false); });
    outlet<Gtk::Button>("helpButton").signal_clicked().connect([this] {
        optionsPopover().popdown();
        showHelp();
    });
    _foundItems.shownLinks()->signal_items_changed().connect([this](guint, guint, guint) {
        outlet<Gtk::Stack>("sidebarStack")
            .set_visible_child(_foundItems.shownLinks()->get_n_items() > 0 ? "links" : "empty");
    });
    // The handler above runs only when the list changes, so the page for the empty list is chosen
    // by hand at the start.
    outlet<Gtk::Stack>("sidebarStack").set_visible_child("empty");

    _actions = Gio::SimpleActionGroup::create();
    _actions->add_action_with_parameter(
        "custom-agent", Glib::Variant<int>::variant_type(), [this](const Glib::VariantBase& value) {
            changeCustomUserAgent(Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(value).get());
        });
    _actions->add_action("back", [this] { goBack(); });
    _actions->add_action("forward", [this] { goForward(); });
    _actions->add_action("select-address-bar", [this] { selectAddressBar(); });
    _actions->add_action("reload", [this] { reload(); });
    _actions->add_action("stop", [this] { stopLoading(); });
    _actions->add_action("add-all", [this] { addAll(); });
    _actions->add_action("clear", [this] { clear(); });
    // Flips the button rather than calling toggleSidebar(), which reads the new state from the
    // button; the button's own handler then does the rest.
    _actions->add_action("toggle-sidebar",
                         [this] { toggleSidebarButton().set_active(!toggleSidebarButton().get_active()); });
    // "uge" is the prefix that the agent menu's items and the shortcuts below use to find these
    // actions.
    window().insert_action_group("uge", _actions);

    auto shortcuts = Gtk::ShortcutController::create();
    // Managed shortcuts are handled by the window, so they are not tied to one focused widget.
    shortcuts->set_scope(Gtk::ShortcutScope::MANAGED);
    const std::pair<const char*, const char*> keys[] = {
        {"<Primary>bracketleft", "uge.back"},
        {"<Alt>Left", "uge.back"},
        {"<Primary>bracketright", "uge.forward"},
        {"<Alt>Right", "uge.forward"},
        {"<Primary>l", "uge.select-address-bar"},
        {"F6", "uge.select-address-bar"},
        {"<Primary>r", "uge.reload"},
        {"F5", "uge.reload"},
        {"Escape", "uge.stop"},
    };
    for (const auto& [trigger, action] : keys) {
        shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(trigger),
                                                      Gtk::NamedAction::create(action)));
    }
    window().add_controller(shortcuts);
}

// ---- Options ----

void ZRGuidedExtractionWindowController::restoreOptions() {
    _restoring = true;
    // The agent is applied by its class, not by its stored text: the two default classes take the
    // current text from code, and a custom one keeps its own. The agent row is visible for the
    // custom class alone.
    const Options options = ZRPreferencesUI::userGuidedExtractionOptions();
    auto& provider = webViewProvider();
    switch (ZRUGEUserAgents::classify(options.userAgent)) {
        case ZRUGEUserAgents::Choice::defaultAgent:
            provider.setUserAgent(URLRequest::UserAgent::defaultAgent().text);
            outlet<Gtk::ToggleButton>("userAgentDefaultButton").set_active(true);
            customUserAgentContainer().set_visible(false);
            break;
        case ZRUGEUserAgents::Choice::defaultMobile:
            provider.setUserAgent(ZRUGEUserAgents::defaultMobile().text);
            outlet<Gtk::ToggleButton>("userAgentMobileButton").set_active(true);
            customUserAgentContainer().set_visible(false);
            break;
        case ZRUGEUserAgents::Choice::custom:
            provider.setUserAgent(options.userAgent.text);
            customUserAgentTextField().set_text(provider.userAgent());
            outlet<Gtk::ToggleButton>("userAgentCustomButton").set_active(true);
            customUserAgentContainer().set_visible(true);
            break;
    }
    // Stored whole, a retired agent replaced by the one it stands for, so
    // that the older settings are read no more.
    storeOptions([&](Options& stored) {
        // storeOptions() reads the record afresh, so the class is worked out again from that copy.
        // A custom agent needs no change before the record is written.
        switch (ZRUGEUserAgents::classify(stored.userAgent)) {
            case ZRUGEUserAgents::Choice::defaultAgent:
                stored.userAgent = URLRequest::UserAgent::defaultAgent();
                break;
            case ZRUGEUserAgents::Choice::defaultMobile:
                stored.userAgent = ZRUGEUserAgents::defaultMobile();
                break;
            case ZRUGEUserAgents::Choice::custom:
                break;
        }
    });
    _restoring = false;
}

int ZRGuidedExtractionWindowController::userAgentSegment() const {
    // The numbers are the ones connectActions() gives the buttons and toggleUserAgent() takes; 0,
    // the default agent, is also the answer when neither of the other two is active.
    if (outlet<Gtk::ToggleButton>("userAgentMobileButton").get_active()) {
        return 1;
    }
    if (outlet<Gtk::ToggleButton>("userAgentCustomButton").get_active()) {
        return 2;
    }
    return 0;
}

void ZRGuidedExtractionWindowController::_applyUserAgent(const std::string& agent) {
    // The provider gets the agent before the reload, so the page is requested again under the new
    // one. Its own reload() is used because the window's reload() would load whatever text stands
    // in the address field.
    webViewProvider().setUserAgent(agent);
    storeOptions([&](Options& options) { options.userAgent = URLRequest::UserAgent(agent); });
    webViewProvider().reload();
}

void ZRGuidedExtractionWindowController::toggleUserAgent(int segment) {
    // Makes the buttons' handler ignore the change below, so that a call from code applies the
    // agent once and not twice.
    _restoring = true;
    const char* names[] = {"userAgentDefaultButton", "userAgentMobileButton", "userAgentCustomButton"};
    outlet<Gtk::ToggleButton>(names[std::clamp(segment, 0, 2)]).set_active(true);
    _restoring = false;
    switch (segment) {
        case 0:
            customUserAgentContainer().set_visible(false);
            _applyUserAgent(URLRequest::UserAgent::defaultAgent().text);
            break;
        case 1:
            customUserAgentContainer().set_visible(false);
            _applyUserAgent(ZRUGEUserAgents::defaultMobile().text);
            break;
        default:
            // The custom choice starts from the agent in force, so switching to it changes nothing
            // until another is typed or picked from the menu.
            customUserAgentTextField().set_text(webViewProvider().userAgent());
            customUserAgentContainer().set_visible(true);
            _applyUserAgent(std::string(customUserAgentTextField().get_text()));
            break;
    }
}

void ZRGuidedExtractionWindowController::changeCustomUserAgent(int index) {
    const auto& agents = ZRUGEUserAgents::namedAgents();
    // The index arrives as an action's parameter, so one outside the list is ignored rather than
    // trusted.
    if (index < 0 || static_cast<std::size_t>(index) >= agents.size()) {
        return;
    }
    customUserAgentTextField().set_text(agents[static_cast<std::size_t>(index)].agent.text);
    // Setting the field's text does not fire its activate signal, so the agent has to be applied
    // here.
    _applyUserAgent(std::string(customUserAgentTextField().get_text()));
}

void ZRGuidedExtractionWindowController::customUserAgentDidChange() {
    _applyUserAgent(std::string(customUserAgentTextField().get_text()));
}

void ZRGuidedExtractionWindowController::toggleMute() {
    bool muted = false;
    storeOptions([&](Options& options) {
        // The flip is made on the stored value, not on the button's look, and muted carries the
        // result out so that the provider gets the same state.
        options.isMuted = !options.isMuted;
        muted = options.isMuted;
    });
    webViewProvider().setMuted(muted);
    _updateMuteButton();
}

void ZRGuidedExtractionWindowController::_updateMuteButton() {
    const bool muted = ZRPreferencesUI::userGuidedExtractionOptions().isMuted;
    _muteButton->setSymbolName(muted ? "speaker.slash" : "speaker.wave.3");
}

void ZRGuidedExtractionWindowController::togglePopupWindowsEnabled() {
    const bool enabled = enablePopupWindowsCheckBox().get_active();
    // Written before the reload, so that whatever the reloaded page sets off already finds the new
    // value in the preferences.
    ZRPreferences::shared().perform(
        [&](ZRPreferences& preferences) { preferences.set(kPopupWindowsEnabledKey, PropertyList(enabled)); });
    webViewProvider().reload();
}

void ZRGuidedExtractionWindowController::toggleIncludeCompatibilityLayerEnabled() {
    const bool include = includeCompatibilityLayerButton().get_active();
    storeOptions([&](Options& options) { options.includeCompatibilityLayer = include; });
    webViewProvider().setIncludeCompatibilityLayer(include);
    // Unlike the agent and pop-up switches, this goes through go(), so an address that was edited
    // but not yet opened is the one that loads.
    go();
}

void ZRGuidedExtractionWindowController::toggleSidebar() {
    // Called from the toggled signal, when the button already holds its new state; the updates and
    // the stored option all read it from there.
    _updateSidebarVisibility(true);
    _updateExtractedLinksButtonVisibility(true);
    const bool shown = toggleSidebarButton().get_active();
    storeOptions([&](Options& options) { options.isSidebarShown = shown; });
}

void ZRGuidedExtractionWindowController::_updateSidebarVisibility(bool animated) {
    const bool shown = toggleSidebarButton().get_active();
    auto& revealer = sidebarRevealer();
    revealer.set_transition_duration(animated ? 250 : 0);
    revealer.set_reveal_child(shown);
    sidebarSeparator().set_visible(shown);
}

void ZRGuidedExtractionWindowController::_updateExtractedLinksButtonVisibility(bool animated) {
    // The links button opens the links popover, which only the hidden sidebar needs.
    const bool sidebarShown = toggleSidebarButton().get_active();
    auto& revealer = extractedLinksToolbarButtonRevealer();
    revealer.set_transition_duration(animated ? 250 : 0);
    revealer.set_reveal_child(!sidebarShown);
    // ZRBadgedButton watches its opacity, so 0 also turns off the tooltip of the button that is
    // sliding away.
    _extractedLinksToolbarButton->set_opacity(sidebarShown ? 0 : 1);
    if (sidebarShown) {
        // Left open, the popover would hang from a button that can no longer be seen.
        extractedLinksPopover().popdown();
    }
}

// ---- Loading ----

void ZRGuidedExtractionWindowController::loadURL(const URL& url) {
    // Entry point for addresses from outside the window, limited to http and https. A file: or
    // javascript: address is logged and dropped; only loadURLFromWindow() runs scripts.
    if (!isWebAddress(url)) {
        ZRLog("Refusing to open a " + url.scheme() + ": address in the extraction browser from outside it");
        return;
    }
    _loadURL(url);
}

void ZRGuidedExtractionWindowController::loadURLFromWindow(const URL& url) {
    if (url.scheme() == "javascript") {
        // Cuts off the prefix and undoes the percent escapes, so "javascript:alert(%22a%22)" runs
        // alert("a") in the page shown. The address field and lastURL() stay as they are, since no
        // page is loaded.
        std::string script = url.absoluteString().substr(std::string_view("javascript:").size());
        // The result is null when the text holds an invalid escape, and then nothing runs.
        // Otherwise it is a new string that has to be released with g_free().
        gchar* decoded = g_uri_unescape_string(script.c_str(), nullptr);
        if (!decoded) {
            return;
        }
        script = decoded;
        g_free(decoded);
        webViewProvider().evaluateJavaScript(script, [](std::optional<std::string> result) {
            ZRDebugLog("Evaluated JS with: " + result.value_or("nil"));
        });
        return;
    }
    _loadURL(url);
}

void ZRGuidedExtractionWindowController::_loadURL(const URL& url) {
    addressField().set_text(url.absoluteString());
    if (Gtk::Widget* webView = webViewProvider().webView()) {
        webView->grab_focus();
    }
    // Set ahead of any answer from the provider, so currentURL() is right while the page is still
    // on its way. The commit callback later replaces it with the address actually reached.
    lastURL() = url;
    _setLoading(true);
    webViewProvider().setMainFrameURL(url);
}

void ZRGuidedExtractionWindowController::go() {
    // Past this point the provider is needed, and asking for it after closing would create a new
    // browser.
    if (_closed) {
        return;
    }
    std::string text = ZRString::trimmingWhitespaceAndNewlines(std::string(addressField().get_text()));
    text = URL::fixedUpURLStringByEscapingNonASCIICharacters(text);
    text = ZRString::replacingOccurrences(text, " ", "%20");
    text = ZRString::replacingOccurrences(text, "|", "%7C");
    if (text.empty()) {
        return;
    }
    if (!text.starts_with("http")) {
        text = "http://" + text;
    }
    const auto url = URL::fromString(text);
    if (!url) {
        // The field is left untouched, so the user can correct the address after closing the
        // message.
        ZRAlert alert;
        alert.setMessageText(LocalizedFormat("%@ is not a valid URL address.", {text}));
        alert.addOKButton();
        alert.beginSheetModal(&window(), [](int) {});
        return;
    }
    lastURL() = *url;
    // Has to come before _loadURL(), or it could drop what the new page has already queued.
    _resourceProcessor->clearProcessingQueue();
    _loadURL(*url);
}

void ZRGuidedExtractionWindowController::showBookmarks() {
    if (!_bookmarksViewController) {
        _bookmarksViewController =
            std::make_unique<BookmarksViewController>(*this, outlet<Gtk::Button>("bookmarksButton"));
    }
    _bookmarksViewController->show();
}

void ZRGuidedExtractionWindowController::reload() {
    // The address as it stands, edited or not, is what loads again.
    go();
}

void ZRGuidedExtractionWindowController::stopLoading() {
    webViewProvider().stopLoading();
    // The window leaves the loading state at once instead of waiting for a callback about the load
    // it has just ended.
    _setLoading(false);
}

void ZRGuidedExtractionWindowController::goBack() {
    webViewProvider().goBack();
}

void ZRGuidedExtractionWindowController::goForward() {
    webViewProvider().goForward();
}

void ZRGuidedExtractionWindowController::selectAddressBar() {
    addressField().grab_focus();
}

void ZRGuidedExtractionWindowController::_setLoading(bool loading) {
    // The one place where _loading changes, so the bar, the spinner and the reload button cannot
    // disagree with it.
    _loading = loading;
    progressBar().set_visible(loading);
    spinningProgressIndicator().set_visible(loading);
    spinningProgressIndicator().set_spinning(loading);
    reloadButton().set_icon_name(loading ? "process-stop-symbolic" : "view-refresh-symbolic");
    reloadButton().set_tooltip_text(Localized(loading ? "Stop" : "Reload"));
    if (!loading) {
        // Otherwise the next load would start with the bar where the last one ended.
        progressBar().set_fraction(0);
    }
}

void ZRGuidedExtractionWindowController::_updateNavigationState() {
    backButton().set_sensitive(webViewProvider().canGoBack());
    forwardButton().set_sensitive(webViewProvider().canGoForward());
}

// ---- The provider's calls ----

void ZRGuidedExtractionWindowController::webViewDidCommitMainFrameLoad(
    const std::optional<URL>& url, const std::optional<URL>& previousURL) {
    // Found images belong to the page, or the site, they were seen on, as the
    // user chose; links and subtitle tracks stay.
    if (ZRUGEImageClearing::clearsImages(ZRUGEImageClearing::storedPreference(), url, previousURL)) {
        _foundItems.clearImages();
    }
    // Clearing the images changes their count, so the badges are renewed even though no item was
    // added.
    _updateExtractedLinksButtonBadges();
    addressField().set_text(url ? url->absoluteString() : std::string());
    // Links followed inside the page and steps through the history never pass through _loadURL(),
    // so the loading state and lastURL() are set here as well. A commit without a URL empties both
    // the field and lastURL().
    _setLoading(true);
    lastURL() = url;
    _updateNavigationState();
}

void ZRGuidedExtractionWindowController::webViewDidFinishMainFrameLoad() {
    _setLoading(false);
    _updateNavigationState();
}

void ZRGuidedExtractionWindowController::webViewDidVisit(const URL& url, const std::string& pageTitle) {
    _history.visit(url, pageTitle);
}

void ZRGuidedExtractionWindowController::webViewDidUpdateProgress(double progress) {
    progressBar().set_fraction(std::clamp(progress, 0.0, 1.0));
}

// ---- Found items ----

bool ZRGuidedExtractionWindowController::resourceProcessorShouldProcessItemAtURL(ZRUGEResourceProcessor&,
                                                                                 const URL& url) {
    // False tells the processor to leave the address alone, so a resource the page requests again
    // is not listed twice.
    return !_foundItems.isListed(url);
}

void ZRGuidedExtractionWindowController::resourceProcessorDidAddItem(
    ZRUGEResourceProcessor&, const std::shared_ptr<ExtractedItem>& item) {
    // A response still being worked on can deliver its item after the lists were cleared; it is
    // dropped here.
    if (_closed) {
        return;
    }
    // Images have to be passed to their popover by hand, while the link tables follow the
    // shownLinks() model on their own.
    if (_foundItems.file(item) == ZRUGEFoundItems::Filed::image) {
        _imagesPopover->addItem(std::dynamic_pointer_cast<ZRUGEResourceProcessor::ImageItem>(item));
    }
    _updateExtractedLinksButtonBadges();
}

void ZRGuidedExtractionWindowController::runExtensions(const ZRUGEResourceProcessor::Request& request,
                                                       const HTTPURLResponse& response) {
    if (!_closed) {
        ZRUGEExtensionLinks::runOnResponse(*this, request, response);
    }
}

void ZRGuidedExtractionWindowController::addDownloaders(
    const std::vector<std::shared_ptr<ZRDownloader>>& downloaders) {
    if (!DispatchQueue::isMainThread()) {
        // Called off the main thread, the method queues itself there. The weak reference covers a
        // window destroyed before the block runs, in which case the downloaders are dropped.
        DispatchQueue::main().async([alive = ZRWeakReference<ZRObject>(this), downloaders] {
            if (auto* window = dynamic_cast<ZRGuidedExtractionWindowController*>(alive.get())) {
                window->addDownloaders(downloaders);
            }
        });
        return;
    }
    for (const auto& item : ZRUGEExtensionLinks::items(downloaders, currentURL())) {
        // Takes the same path as the processor's own finds, so filing, badges and the check for a
        // closed window apply here too.
        resourceProcessorDidAddItem(*_resourceProcessor, item);
    }
}

void ZRGuidedExtractionWindowController::evaluateJavaScript(
    const std::string& script, std::function<void(std::optional<std::string>)> completion) {
    if (_closed) {
        // The completion still runs, with no result, so a caller waiting for it is not left
        // hanging.
        if (completion) {
            completion(std::nullopt);
        }
        return;
    }
    webViewProvider().evaluateJavaScript(script, std::move(completion));
}

void ZRGuidedExtractionWindowController::_updateExtractedLinksButtonBadges() {
    _extractedImageItemsToolbarButton->setBadge(static_cast<long>(_foundItems.imageItems().size()));
    _extractedSubtitleItemsToolbarButton->setBadge(static_cast<long>(_foundItems.subtitleItems().size()));
    // Counts links() and not shownLinks(), so a search that narrows 12 links to 3 leaves the badge
    // at 12.
    _extractedLinksToolbarButton->setBadge(static_cast<long>(_foundItems.links()->get_n_items()));
}

void ZRGuidedExtractionWindowController::search(Gtk::Editable& sender) {
    const std::string text = sender.get_text();
    Gtk::Editable& other = (&sender == static_cast<Gtk::Editable*>(&searchField()))
                               ? static_cast<Gtk::Editable&>(extractedLinksPopoverSearchField())
                               : static_cast<Gtk::Editable&>(searchField());
    // Copying the text makes the other field report a change, which leads back here. The
    // comparison ends that second call's copying, since both texts are then equal. The cast above
    // is needed to compare the two widgets through the same base class.
    if (std::string(other.get_text()) != text) {
        other.set_text(text);
    }
    _foundItems.setSearchText(text);
}

void ZRGuidedExtractionWindowController::showExtractedLinksPopover() {
    extractedLinksPopover().popup();
}

void ZRGuidedExtractionWindowController::showExtractedImagesPopover() {
    _imagesPopover->show(_foundItems.imageItems());
}

void ZRGuidedExtractionWindowController::linkDidChange(const DownloaderItem& item) {
    // Both tables rebind the row: take it out and put it back in its place.
    const auto& links = _foundItems.links();
    for (guint i = 0; i < links->get_n_items(); ++i) {
        auto link = links->get_item(i);
        // Matched by identity in the full list, so a link hidden by a search is renewed too, and
        // one already removed is passed over without effect.
        if (link->item().get() == &item) {
            links->splice(i, 1, {ZRUGELinkObject::create(link->item())});
            return;
        }
    }
}

std::shared_ptr<ZRDownloader> ZRGuidedExtractionWindowController::_downloader(const DownloaderItem& item) {
    const auto& downloader = item.downloader();
    // Downloaders of other kinds are returned as they are; the title and format below are filled
    // in for direct downloads alone.
    if (!dynamic_cast<HTTPDirectDownloader*>(downloader.get())) {
        return downloader;
    }
    std::string title = item.customTitle().value_or(item.browserContext().title);
    // A title that merely repeats the file name, such as "clip.mp4" for an address ending in
    // /clip.mp4, gives way to the title of the page.
    if (title == item.url().lastPathComponent()) {
        title = item.browserContext().title;
    }
    auto metadata = downloader->metadata();
    metadata.title = title;
    downloader->setMetadata(metadata);
    if (const auto* direct = dynamic_cast<const ZRUGEResourceProcessor::DirectDownloadItem*>(&item)) {
        if (auto quality = downloader->selectedQuality()) {
            // Passes on the format the item was found with; a downloader without a selected
            // quality keeps none.
            quality->format = direct->format();
            downloader->setSelectedQuality(quality);
        }
    }
    return downloader;
}

void ZRGuidedExtractionWindowController::addLinkToDownloadQueue(std::shared_ptr<DownloaderItem> item,
                                                                bool displayNotification,
                                                                bool removeFromTableView) {
    if (!item) {
        return;
    }
    ZRDownloadsController::shared().addDownloaders({_downloader(*item)});
    if (removeFromTableView) {
        // The shared pointer was taken by value, so the item's address can still be read below
        // once its row is gone.
        _removeLinksFromTableView({item});
    }
    if (displayNotification) {
        _bringMainWindowFront();
        const auto host = item->url().host();
        std::string subtitle = Localized("unknown");
        if (host) {
            subtitle = host->starts_with("www.") ? host->substr(4) : *host;
        }
        ZRSystemNotificationCenter::shared().showNotification(ZRSystemNotification::confirmation(
            Localized("Added Link"), subtitle, ZRSystemNotification::uniqueIdentifier()));
    }
}

void ZRGuidedExtractionWindowController::_bringMainWindowFront() {
    if (ZRPreferencesUI::showIconInDock()) {
        ZRApplicationActions::activate("show-main-window");
    }
}

void ZRGuidedExtractionWindowController::_handOver(const std::vector<std::shared_ptr<DownloaderItem>>& links,
                                                   bool asPlaylist) {
    if (asPlaylist) {
        std::vector<std::shared_ptr<ZRDownloader>> downloaders;
        const int count = static_cast<int>(links.size());
        int index = 0;
        for (const auto& link : links) {
            // _downloader() sets the title first, and the metadata is read back after it, so
            // adding the playlist position does not lose that title. Three links are numbered 1, 2
            // and 3, each with a count of 3.
            auto downloader = _downloader(*link);
            auto metadata = downloader->metadata();
            metadata.playlistInformation =
                ZRDownloader::PlaylistInformation{++index, std::nullopt, count, false};
            downloader->setMetadata(metadata);
            downloaders.push_back(std::move(downloader));
        }
        // The playlist goes over in a single call, whereas separate links get a call each.
        ZRDownloadsController::shared().addDownloaders(downloaders);
    } else {
        for (const auto& link : links) {
            ZRDownloadsController::shared().addDownloaders({_downloader(*link)});
        }
    }
    // Only the links handed over leave the table; any found in the meantime stay.
    _removeLinksFromTableView(links);
    _bringMainWindowFront();
}

void ZRGuidedExtractionWindowController::addAll() {
    // The rows shown now; links found while the question is open wait for the next time.
    const auto links = _foundItems.shownLinkItems();
    if (ZRPreferences::shared().boolean(kSuppressPlaylistPromptKey, false)) {
        // No question is asked here: the choice stored with "Do not ask again" stands in for the
        // answer, and an unset one means individually.
        _handOver(links, ZRPreferences::shared().boolean(kAutomaticPlaylistKey, false));
        return;
    }
    ZRAlert alert;
    alert.setMessageText(Localized("Would you like to add these links as a playlist or individually?"));
    alert.setInformativeText(Localized("Playlist download will have the links indexed."));
    alert.addButton(Localized("Playlist"));
    alert.addButton(Localized("Individually"));
    alert.addCancelButton();
    auto* suppress = Gtk::make_managed<Gtk::CheckButton>(Localized("Do not ask again"));
    suppress->set_name("suppressionButton");
    alert.window().get_message_area()->append(*suppress);
    ZRWeakReference<ZRObject> alive(this);
    // A copy is kept so that windowWillClose() can answer the question if the window closes first.
    _addAllPrompt = alert;
    alert.beginSheetModal(&window(), [this, alive, links, suppress](int response) {
        // The answer may come after the controller has gone, so no member may be touched before
        // the weak reference is tested.
        if (alive) {
            _addAllPrompt.reset();
        }
        if (!alive || _closed || response == ZRAlert::kThirdButtonReturn) {
            return;
        }
        // Reached only after a real choice: a ticked box is ignored on cancel. Ticking it and
        // choosing Individually stores false for the playlist key, and later calls then hand the
        // links over one by one without asking.
        if (suppress->get_active()) {
            ZRPreferences::shared().perform([&](ZRPreferences& preferences) {
                preferences.set(kAutomaticPlaylistKey, PropertyList(response == ZRAlert::kFirstButtonReturn));
                preferences.set(kSuppressPlaylistPromptKey, PropertyList(true));
            });
        }
        _handOver(links, response != ZRAlert::kSecondButtonReturn);
    });
}

void ZRGuidedExtractionWindowController::clear() {
    // Takes the links a search hides as well as those shown; images and subtitles stay.
    _removeLinksFromTableView(_foundItems.allLinkItems());
}

void ZRGuidedExtractionWindowController::_removeLinksFromTableView(
    const std::vector<std::shared_ptr<DownloaderItem>>& items) {
    std::vector<const ExtractedItem*> removed;
    for (const auto& item : items) {
        // The plain pointers serve to identify the items, which the caller's vector keeps alive
        // during the call.
        removed.push_back(item.get());
    }
    _foundItems.removeLinks(removed);
    _updateExtractedLinksButtonBadges();
}

// ---- Help, export ----

void ZRGuidedExtractionWindowController::showHelp() {
    HelpBookManager::shared().openPage("uge", "html");
}

void ZRGuidedExtractionWindowController::_showQuickHelp() {
    // A banner over the page rather than a sheet: the first look at the
    // window asks nothing, and no road into the window waits for an answer.
    quickHelpBar().set_revealed(true);
}

void ZRGuidedExtractionWindowController::exportToPDF() {
    auto chooser =
        Gtk::FileChooserNative::create(Localized("Export as PDF"), window(), Gtk::FileChooser::Action::SAVE,
                                       Localized("Export"), Localized("Cancel"));
    auto filter = Gtk::FileFilter::create();
    filter->add_suffix("pdf");
    filter->set_name("PDF");
    chooser->add_filter(filter);
    // A page without a title is offered as "Unknown.pdf".
    chooser->set_current_name(webViewProvider().mainFrameTitle().value_or("Unknown") + ".pdf");
    ZRWeakReference<ZRObject> alive(this);
    chooser->signal_response().connect([this, alive, chooser](int response) {
        chooser->hide();
        // Cancelling, a missing file or a controller destroyed while the dialog was open each end
        // the export here.
        if (!alive || response != GTK_RESPONSE_ACCEPT || !chooser->get_file()) {
            return;
        }
        // The completion captures nothing of the window, so it can still report an error after the
        // window has gone.
        webViewProvider().exportToPDF(chooser->get_file()->get_path(), [](std::optional<std::string> error) {
            if (error) {
                ZRAlert alert;
                alert.setMessageText(*error);
                alert.show([](int) {});
            }
        });
    });
    chooser->show();
}

// ---- Closing ----

void ZRGuidedExtractionWindowController::windowWillClose() {
    if (_closed) {
        return;
    }
    // Set before the steps below, because they set off handlers that come back into this object,
    // such as the one answering the open question, and those have to find the window closed.
    _closed = true;
    // A question still open goes with its window, as if cancelled.
    if (auto prompt = std::exchange(_addAllPrompt, std::nullopt); prompt && prompt->isShown()) {
        // Answering runs addAll()'s callback, which resets _addAllPrompt. The member was emptied
        // beforehand, and the local copy keeps the alert usable during the call.
        prompt->window().response(ZRAlert::kThirdButtonReturn);
    }
    _imagesPopover->popover().popdown();
    _foundItems.clear();
    tearDownBrowser();
    lastURL().reset();
    // Released once the signal that hid the window has returned.
    Glib::signal_idle().connect_once([] {
        // Looks the controller up again instead of holding a pointer to it. The slot may be empty
        // by now or hold a newer, open controller, and the _closed test spares that one.
        auto& controller = sharedController();
        if (controller && controller->_closed) {
            controller.reset();
        }
    });
}

void ZRGuidedExtractionWindowController::tearDownBrowser() {
    // Tests the member itself, since webViewProvider() would create a browser just to tear it
    // down. It also makes the second call, from the destructor, harmless.
    if (!_webViewProvider) {
        return;
    }
    // The delegate goes first, so nothing that happens during the teardown calls back into a
    // window being taken apart. The provider is dropped last because the steps between still need
    // it, and its view has to leave the box before that.
    _webViewProvider->clearDelegate();
    _webViewProvider->prepareForDestruction();
    if (Gtk::Widget* webView = _webViewProvider->webView(); webView && webView->get_parent()) {
        // The parent test matters because the view is null without a web engine and may already be
        // out of the box.
        outlet<Gtk::Box>("webViewEnclosingView").remove(*webView);
    }
    _webViewProvider->closeAllAuxilliaryWebViewWindows();
    _resourceProcessor->setDelegate(nullptr);
    _webViewProvider.reset();
}
