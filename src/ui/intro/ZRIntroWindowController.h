#pragma once

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/stack.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/ZRObject.h"
#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRNib.h"

class ZRIntroPageViewController;

// What a page asks of the window that shows it.
class ZRIntroPageControllerDelegate : public virtual ZRObject {
public:
    virtual void pageViewControllerDidRequestNextPage(ZRIntroPageViewController& page) = 0;
    virtual void pageViewControllerDidRequestPreviousPage(ZRIntroPageViewController& page) = 0;
    virtual void pageViewControllerDidRequestSkip(ZRIntroPageViewController& page) = 0;
};

// One page of the introduction: a view of the window's nib and the actions
// every page has.
class ZRIntroPageViewController {
public:
    ZRIntroPageViewController(const Glib::RefPtr<Gtk::Builder>& builder, const char* viewIdentifier);
    virtual ~ZRIntroPageViewController() = default;
    ZRIntroPageViewController(const ZRIntroPageViewController&) = delete;
    ZRIntroPageViewController& operator=(const ZRIntroPageViewController&) = delete;

    Gtk::Widget& view() const { return *view_; }
    const std::string& identifier() const { return identifier_; }

    ZRIntroPageControllerDelegate* pageControllerDelegate() const { return delegate_.get(); }
    void setPageControllerDelegate(ZRIntroPageControllerDelegate* delegate) { delegate_ = delegate; }

    void next();
    void previous();
    void skip();
    void openEULA();

    // Once the page's view is in the list of a run.
    virtual void viewDidLoad() {}

private:
    Gtk::Widget* view_;
    std::string identifier_;
    ZRWeakReference<ZRIntroPageControllerDelegate> delegate_;
};

// The first-launch introduction: welcome with the licence agreement, basic
// settings, browser extensions, what's new, quick start and the converter
// offer, stepped through with Previous and Next in a modal window. The quick
// start command shows it again without the first-launch pages.
//
// Made on first use, kept for the run. Main thread only.
class ZRIntroWindowController : public ZRWindowController, public ZRIntroPageControllerDelegate {
public:
    static constexpr const char* kNibName = "ZRIntroWindowController";
    // True once the first-launch introduction ended normally.
    static constexpr ZRPreferenceKey<bool> kFirstLaunchKey{"ZRLumora4FirstLaunch", false};

    static ZRIntroWindowController& shared();
    // The next shared() makes it afresh, as a new launch finds it.
    static void resetSharedForTesting();

    // At launch: runs the introduction modally while the profile has not seen
    // it, and remembers that it has.
    static void presentIfNecessary();

    // Whether the welcome, basic-settings and browser-extension pages come
    // before the quick start; read when the page list is built.
    bool showsAgreement() const { return showsAgreement_; }
    void setShowsAgreement(bool showsAgreement) { showsAgreement_ = showsAgreement; }

    // The pages of this run, built the first time the window is shown.
    const std::vector<ZRIntroPageViewController*>& controllers() const { return controllers_; }
    void windowDidLoad();
    bool isWindowLoaded() const { return loaded_; }
    // The page on screen; null before the window loads.
    ZRIntroPageViewController* currentPage() const;

    // Ends the process at once (the welcome page's Quit), status 1.
    [[noreturn]] void exit();
    // The background after the dark-mode setting.
    void updateBackgroundMaterial();
    static bool isMorvaneInstalled();

    void pageViewControllerDidRequestNextPage(ZRIntroPageViewController& page) override;
    void pageViewControllerDidRequestPreviousPage(ZRIntroPageViewController& page) override;
    void pageViewControllerDidRequestSkip(ZRIntroPageViewController& page) override;

    Gtk::Stack& switchableView() const { return outlet<Gtk::Stack>("switchableView"); }
    Gtk::Button& previousButton() const { return outlet<Gtk::Button>("previousButton"); }
    Gtk::Button& nextButton() const { return outlet<Gtk::Button>("nextButton"); }
    Gtk::Button& skipButton() const { return outlet<Gtk::Button>("skipButton"); }

    ZRIntroPageViewController& welcomePageController() const { return *welcome_; }
    class ZRBasicPreferencesPageViewController& basicPreferencesController() const {
        return *basic_;
    }
    ZRIntroPageViewController& browserExtensionsController() const { return *extensions_; }
    ZRIntroPageViewController& whatsNewController() const { return *whatsNew_; }
    ZRIntroPageViewController& quickStartPageController() const { return *quickStart_; }
    class MorvaneOfferViewController& morvaneOfferController() const {
        return *morvaneOffer_;
    }

    // Runs the window modally, building the page list first.
    void runModal();

    ~ZRIntroWindowController() override;

private:
    ZRIntroWindowController();
    void showPage(std::size_t index, bool goingBack);
    std::optional<std::size_t> currentIndex() const;
    void updateButtons();
    void finish();

    bool showsAgreement_ = true;
    bool loaded_ = false;
    std::unique_ptr<ZRIntroPageViewController> welcome_;
    std::unique_ptr<ZRBasicPreferencesPageViewController> basic_;
    std::unique_ptr<ZRIntroPageViewController> extensions_;
    std::unique_ptr<ZRIntroPageViewController> whatsNew_;
    std::unique_ptr<ZRIntroPageViewController> quickStart_;
    std::unique_ptr<MorvaneOfferViewController> morvaneOffer_;
    std::vector<ZRIntroPageViewController*> controllers_;
};
