#pragma once

#include <gtkmm/aboutdialog.h>

#include <memory>
#include <string>

#include "ZRCore/ZRObject.h"

// Answers the About window's support link.
class ZRAboutWindowControllerDelegate : public virtual ZRObject {
public:
    virtual void showSupport() = 0;
};

// The About window: a Gtk::AboutDialog with the application's name, icon
// ("com.quenbright.Lumora"), version (ZRApplicationSetup) and the
// acknowledgement text, shown on its licence page. Its "Contact Support"
// link calls the delegate. Made on first use, kept for the run; closing hides
// it. Main thread only.
class ZRAboutWindowController {
public:
    static constexpr const char* kIconName = "com.quenbright.Lumora";
    // The address of the support link; the dialog hands it to the delegate
    // instead of a browser.
    static constexpr const char* kSupportLinkAddress = "lumora-support:about";

    static ZRAboutWindowController& shared();

    const std::string& acknowledgmentText() const { return acknowledgmentText_; }
    void setAcknowledgmentText(std::string text);

    // Held weakly.
    ZRAboutWindowControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(ZRAboutWindowControllerDelegate* delegate) { delegate_ = delegate; }

    // The dialog, made now when it was not yet.
    Gtk::AboutDialog& window();
    // Brings the window to the front with the current texts.
    void showWindow();
    void close();

    ZRAboutWindowController(const ZRAboutWindowController&) = delete;
    ZRAboutWindowController& operator=(const ZRAboutWindowController&) = delete;

private:
    ZRAboutWindowController() = default;
    void update();

    std::string acknowledgmentText_;
    ZRWeakReference<ZRAboutWindowControllerDelegate> delegate_;
    std::unique_ptr<Gtk::AboutDialog> window_;
};
