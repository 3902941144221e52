#pragma once

#include <gtkmm/button.h>

#include <string_view>

#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRNib.h"

// The introduction: the welcome and basic-settings pages (with the
// agreement) before a quick start. So far it is one page with a Continue
// button that ends the modal run it is shown in. Made on first use, kept for
// the run. Main thread only.
class ZRIntroWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRIntroWindowController";
    // True once the first launch was introduced.
    static constexpr ZRPreferenceKey<bool> kFirstLaunchKey{"ZRLumora4FirstLaunch", false};

    static ZRIntroWindowController& shared();

    // On the first launch of a profile: records it, so the introduction is
    // offered once. The pages of the introduction are not shown yet, so the
    // launch goes on at once; the quick start (showQuickStart) shows this window.
    static void presentIfNecessary();

    // Whether the welcome, basic-settings and browser-extension pages come
    // before the quick start.
    bool showsAgreement() const { return showsAgreement_; }
    void setShowsAgreement(bool showsAgreement);

    Gtk::Button& continueButton() const { return outlet<Gtk::Button>("continueButton"); }

private:
    ZRIntroWindowController();
    void finish();

    bool showsAgreement_ = true;
};
