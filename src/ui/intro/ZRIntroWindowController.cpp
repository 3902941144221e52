/*
 * Runs the introduction as a modal window that steps through a list of pages chosen at load time.
 * A click on Next, Previous or Skip goes to the page on screen, which passes it to its delegate,
 * and that is this controller again; it then switches the stack or ends the run. The current page
 * is not stored anywhere but worked out from the stack's visible child. windowDidLoad must have
 * built the list before a page can be shown, and runModal sees to that.
 */
#include "ui/intro/ZRIntroWindowController.h"

#include <gtkmm/settings.h>

#include <cstdlib>

#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRApplicationActions.h"
#include "ui/intro/ZRIntroPages.h"

// ---- Pages ----

ZRIntroPageViewController::ZRIntroPageViewController(const Glib::RefPtr<Gtk::Builder>& builder,
                                                     const char* viewIdentifier)
    : view_(&ZRNib::outlet<Gtk::Widget>(builder, viewIdentifier)), identifier_(viewIdentifier) {}

// The page does not know its neighbours, so it only passes the request on. Without a delegate,
// which windowDidLoad sets, the call does nothing; previous and skip work the same way.
void ZRIntroPageViewController::next() {
    if (auto* delegate = pageControllerDelegate()) {
        delegate->pageViewControllerDidRequestNextPage(*this);
    }
}

void ZRIntroPageViewController::previous() {
    if (auto* delegate = pageControllerDelegate()) {
        delegate->pageViewControllerDidRequestPreviousPage(*this);
    }
}

void ZRIntroPageViewController::skip() {
    if (auto* delegate = pageControllerDelegate()) {
        delegate->pageViewControllerDidRequestSkip(*this);
    }
}

void ZRIntroPageViewController::openEULA() {
    ZRApplicationActions::activate("license-agreement");
}

// ---- The window ----

namespace {

// The holder itself is never freed, so no destructor runs for the controller at process exit. The
// controller inside it can still be dropped, as resetSharedForTesting does.
std::unique_ptr<ZRIntroWindowController>& sharedIntro() {
    static auto* controller = new std::unique_ptr<ZRIntroWindowController>();
    return *controller;
}

}  // namespace

// Created on first use. The pointer is set only after the constructor has returned, so nothing
// called from the constructor may call shared(), or a second controller would be made.
ZRIntroWindowController& ZRIntroWindowController::shared() {
    auto& controller = sharedIntro();
    if (!controller) {
        controller.reset(new ZRIntroWindowController());
    }
    return *controller;
}

void ZRIntroWindowController::resetSharedForTesting() {
    sharedIntro().reset();
}

void ZRIntroWindowController::presentIfNecessary() {
    auto& preferences = ZRPreferences::shared();
    // Despite its name, the key holds true once the introduction has been completed, and false
    // means it still has to be shown.
    if (preferences.get(kFirstLaunchKey)) {
        return;
    }
    ZRLog("First launch of this profile");
    shared().runModal();
    // Written only after the modal run is over. windowDidLoad relies on the flag still being unset
    // during the run, and leaving through exit() never gets here, so the flag stays unset.
    preferences.perform([](ZRPreferences& store) { store.set(kFirstLaunchKey, true); });
}

// Constructs all six pages whether or not this run will show them; windowDidLoad picks from them
// later.
ZRIntroWindowController::ZRIntroWindowController() : ZRWindowController(kNibName) {
    const auto& nib = builder();
    welcome_ = std::make_unique<ZRIntroPageViewController>(nib, "welcomePage");
    basic_ = std::make_unique<ZRBasicPreferencesPageViewController>(nib);
    extensions_ = std::make_unique<ZRBrowserExtensionsPageController>(nib);
    whatsNew_ = std::make_unique<ZRWhatsNewPageViewController>(nib);
    quickStart_ = std::make_unique<ZRIntroPageViewController>(nib, "quickStartPage");
    morvaneOffer_ = std::make_unique<MorvaneOfferViewController>(nib);

    // The window's buttons act for the page on screen.
    nextButton().signal_clicked().connect([this] {
        if (auto* page = currentPage()) {
            page->next();
        }
    });
    previousButton().signal_clicked().connect([this] {
        if (auto* page = currentPage()) {
            page->previous();
        }
    });
    skipButton().signal_clicked().connect([this] {
        if (auto* page = currentPage()) {
            page->skip();
        }
    });
    // Uses the welcome page whichever page is showing, which works because that object exists even
    // when it is not part of the run.
    outlet<Gtk::Button>("licenseButton").signal_clicked().connect([this] { welcome_->openEULA(); });
    outlet<Gtk::Button>("quitButton").signal_clicked().connect([this] { exit(); });
    // Closing the window ends the introduction as Skip does.
    window().signal_close_request().connect(
        [this] {
            // Returning true tells GTK the request has been dealt with, so the window is not
            // destroyed and can be shown again. The false below connects this handler ahead of the
            // default one.
            finish();
            return true;
        },
        false);
}

ZRIntroWindowController::~ZRIntroWindowController() = default;

// The page list is built once per controller. A later run of the same controller keeps the list
// and the page that was last on screen.
void ZRIntroWindowController::runModal() {
    if (!loaded_) {
        windowDidLoad();
    }
    ZRApplication::shared().runModal(window());
}

bool ZRIntroWindowController::isMorvaneInstalled() {
    return ZRMorvaneIntegration::shared().isInstalled();
}

void ZRIntroWindowController::windowDidLoad() {
    loaded_ = true;
    updateBackgroundMaterial();
    controllers_.clear();
    // The longest run has six pages: welcome, basic settings, extensions, what's new, quick start
    // and the Morvane offer. Without the agreement it starts at quick start, and the offer is left
    // out of app store builds or when Morvane is already installed.
    if (showsAgreement_) {
        controllers_ = {welcome_.get(), basic_.get(), extensions_.get()};
        if (!ZRPreferences::shared().get(kFirstLaunchKey)) {
            controllers_.push_back(whatsNew_.get());
        }
    }
    controllers_.push_back(quickStart_.get());
    if (ZRApplicationSetup::shared().buildType() != ZRApplicationSetup::BuildType::appStore &&
        !isMorvaneInstalled()) {
        controllers_.push_back(morvaneOffer_.get());
    }
    // Pages of another run stay out of the stack.
    for (auto* page :
         {welcome_.get(), static_cast<ZRIntroPageViewController*>(basic_.get()), extensions_.get(),
          whatsNew_.get(), quickStart_.get(), static_cast<ZRIntroPageViewController*>(morvaneOffer_.get())}) {
        page->view().set_visible(false);
    }
    // The delegate is set before viewDidLoad, so a page can already reach the controller there.
    // Pages must also be made visible before showPage, because a GTK stack will not switch to a
    // hidden child.
    for (auto* page : controllers_) {
        page->setPageControllerDelegate(this);
        page->view().set_visible(true);
        page->viewDidLoad();
    }
    showPage(0, false);
}

// Compares the stack's visible child with the view of each page in this run. The result is empty
// when the list is empty or the stack shows something else, and callers have to handle that.
std::optional<std::size_t> ZRIntroWindowController::currentIndex() const {
    auto* current = switchableView().get_visible_child();
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        if (&controllers_[i]->view() == current) {
            return i;
        }
    }
    return std::nullopt;
}

ZRIntroPageViewController* ZRIntroWindowController::currentPage() const {
    const auto index = currentIndex();
    return index ? controllers_[*index] : nullptr;
}

void ZRIntroWindowController::showPage(std::size_t index, bool goingBack) {
    if (index >= controllers_.size()) {
        return;
    }
    switchableView().set_transition_type(goingBack ? Gtk::StackTransitionType::SLIDE_RIGHT
                                                   : Gtk::StackTransitionType::SLIDE_LEFT);
    switchableView().set_visible_child(controllers_[index]->view());
    // Must follow the switch, since updateButtons works out the position from the visible child.
    updateButtons();
}

void ZRIntroWindowController::updateButtons() {
    const auto index = currentIndex();
    // The first page has no page before it.
    previousButton().set_visible(index && *index > 0);
    // With six pages, index 5 is the last because 5 + 1 equals 6. An unknown page does not count
    // as last, so Next and Skip are then both offered.
    const bool last = index && *index + 1 == controllers_.size();
    nextButton().set_label(last ? Localized("_Done") : Localized("_Next"));
    skipButton().set_visible(!last);
    window().set_default_widget(nextButton());
}

void ZRIntroWindowController::pageViewControllerDidRequestNextPage(ZRIntroPageViewController&) {
    const auto index = currentIndex();
    if (!index) {
        // Not one of this run's pages: start again at the first.
        showPage(0, false);
        return;
    }
    // On the last page the same button reads Done, and pressing it ends the run.
    if (*index + 1 >= controllers_.size()) {
        finish();
        return;
    }
    showPage(*index + 1, false);
}

void ZRIntroWindowController::pageViewControllerDidRequestPreviousPage(ZRIntroPageViewController&) {
    const auto index = currentIndex();
    if (!index || *index == 0) {
        return;
    }
    showPage(*index - 1, true);
}

void ZRIntroWindowController::pageViewControllerDidRequestSkip(ZRIntroPageViewController&) {
    finish();
}

// The common end for Done, Skip and closing the window. The window is hidden, not destroyed,
// because the controller keeps using it.
void ZRIntroWindowController::finish() {
    ZRApplication::shared().stopModal(window(), ZRApplication::kModalResponseStop);
    window().set_visible(false);
}

void ZRIntroWindowController::exit() {
    ZRLog("The introduction ended Lumora");
    // Ends the process at once with status 1, without running destructors or exit handlers. Work
    // that depends on an orderly shutdown does not happen on this path.
    std::_Exit(1);
}

void ZRIntroWindowController::updateBackgroundMaterial() {
    const bool dark = ZRBasicPreferencesPageViewController::shouldUseDarkMode();
    if (auto settings = Gtk::Settings::get_default()) {
        // GTK's own dark setting is touched only once the user has made a choice. Until then it
        // keeps following the desktop, and only the style classes below are set.
        if (ZRPreferences::shared().get(ZRBasicPreferencesPageViewController::kDarkModeKey)) {
            settings->property_gtk_application_prefer_dark_theme() = dark;
        }
    }
    // The opposite class is removed first so that the window never carries both after a toggle.
    window().remove_css_class(dark ? "light-material" : "dark-material");
    window().add_css_class(dark ? "dark-material" : "light-material");
}
