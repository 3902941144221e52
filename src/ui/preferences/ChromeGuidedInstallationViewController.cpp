/*
 * A four-page wizard window drawn from the state of a ChromeGuidedInstallation. Buttons and keys
 * call the model's next(), back() and install(), the model calls the change handler, and _update()
 * copies the new state into the widgets; no click handler switches a page itself. One controller
 * at a time is held in a static pointer that present() fills. Closing, Cancel, Escape and Done all
 * end in hiding the window, and the hide signal queues the idle callback that destroys the
 * controller. The pages are built once, in the constructor, and have to exist before the first
 * _update() picks one by name.
 */
#include "ui/preferences/ChromeGuidedInstallationViewController.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/separator.h>
#include <gtkmm/stylecontext.h>

#include "ZRCore/Localization.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "ui/preferences/ZRBrowserInstaller.h"
#include "ui/support/ZRWebPage.h"

namespace fs = std::filesystem;

namespace {

// Holds the one open wizard. The unique_ptr itself is made with new and never deleted, so a wizard
// still open at exit is not torn down during static destruction, when GTK may already be gone.
std::unique_ptr<ChromeGuidedInstallationViewController>& currentController() {
    static auto* controller = new std::unique_ptr<ChromeGuidedInstallationViewController>();
    return *controller;
}

// The section backgrounds are derived from currentColor, so they follow light and dark themes. A
// number's box is at least 24px each way with a radius of 12px, half of that, which makes a
// one-digit number a full circle.
constexpr const char* kStyle = R"(
.guided-installation-section { border-radius: 8px; padding: 16px; background-color: alpha(currentColor, 0.06); }
.guided-installation-section.even { background-color: alpha(currentColor, 0.12); }
.guided-installation-number { min-width: 24px; min-height: 24px; border-radius: 12px;
  background-color: @theme_selected_bg_color; color: @theme_selected_fg_color; font-weight: bold; }
.guided-installation-done { color: @success_color; }
)";

// The provider applies to the whole display and outlives the wizard that added it. The static flag
// keeps a second wizard in the same run from stacking another copy of the same rules.
void installStyle() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kStyle);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The width in characters caps the label's natural width, so a long text wraps instead of widening
// the window. The label is managed: the box owns it, and the returned reference is good for as
// long as the box keeps it.
Gtk::Label& paragraph(Gtk::Box& box, const std::string& text, bool headline) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_wrap(true);
    label->set_xalign(0);
    label->set_max_width_chars(60);
    if (headline) {
        label->add_css_class("title-4");
    } else {
        label->add_css_class("dim-label");
    }
    box.append(*label);
    return *label;
}

// The box is managed but has no parent yet; _build() gives it one by adding the page to _steps.
// Aligned to the start, a short page stays at the top of the height that the stack gives to all
// pages.
Gtk::Box& body() {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
    box->set_valign(Gtk::Align::START);
    return *box;
}

// One numbered step of what the user does in the browser.
void instructionsSection(Gtk::Box& box, int step, const std::string& text) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    row->add_css_class("guided-installation-section");
    // Neighbouring steps alternate in shade: 1 and 3 keep the 0.06 background, 2 and 4 get the
    // 0.12 one.
    if (step % 2 == 0) {
        row->add_css_class("even");
    }
    auto* number = Gtk::make_managed<Gtk::Label>(std::to_string(step));
    number->add_css_class("guided-installation-number");
    number->set_valign(Gtk::Align::START);
    row->append(*number);
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_wrap(true);
    label->set_xalign(0);
    label->set_hexpand(true);
    // Selectable, so that the address in the first step can be copied into the browser.
    label->set_selectable(true);
    row->append(*label);
    box.append(*row);
}

}  // namespace

// Both arguments count only when no wizard exists. With one already there, its own source folder
// and parent window are kept and the new ones are ignored.
void ChromeGuidedInstallationViewController::present(Gtk::Window* parent, fs::path bundledExtension) {
    auto& controller = currentController();
    if (!controller) {
        // The constructor is private, so std::make_unique cannot reach it; the object is made with
        // new here and owned by the pointer at once.
        controller.reset(new ChromeGuidedInstallationViewController(std::move(bundledExtension)));
        if (parent && parent->get_visible()) {
            controller->_window.set_transient_for(*parent);
            controller->_window.set_modal(true);
        }
    }
    // Also reached for a window that was hidden a moment ago and not yet released. Showing it
    // again makes the pending idle callback leave it alone.
    controller->_window.present();
}

ChromeGuidedInstallationViewController* ChromeGuidedInstallationViewController::current() {
    return currentController().get();
}

ChromeGuidedInstallationViewController::ChromeGuidedInstallationViewController(fs::path bundledExtension)
    : _installation(std::move(bundledExtension)) {
    installStyle();
    _build();
    // The handler holds a bare this, which is why the destructor empties it. It is set after
    // _build(), and the explicit _update() below brings the widgets to the first step, since no
    // change has been signalled yet.
    _installation.setChangeHandler([this] { _update(); });
    _update();
}

// Weak references are cleared first, because the folder chooser's response callback tests one
// before it touches this object. The model is the first member and so is destroyed after the
// widgets; with its handler emptied it cannot call _update() on widgets that are gone.
ChromeGuidedInstallationViewController::~ChromeGuidedInstallationViewController() {
    clearWeakReferences();
    _installation.setChangeHandler({});
    if (_chooser) {
        _chooser->hide();
    }
}

void ChromeGuidedInstallationViewController::_build() {
    _window.set_title(Localized("Install the Chromium Extension"));
    _window.set_default_size(640, -1);
    _window.set_resizable(false);
    // The window is a member of the controller, so closing must hide it rather than destroy it.
    // That also brings the close button onto the same path as dismiss().
    _window.set_hide_on_close(true);
    _window.signal_hide().connect([this] {
        // Released once the signal that hid it has returned.
        Glib::signal_idle().connect_once([] {
            // The callback captures nothing and looks the wizard up again. If two hides queued two
            // callbacks, the second finds an empty pointer, and a window that was presented again
            // in between is visible and stays.
            auto& controller = currentController();
            if (controller && !controller->_window.get_visible()) {
                controller.reset();
            }
        });
    });
    // Returning true stops the close. The last page is let through whatever canCancel() says
    // there, as nothing is left to cancel. The false argument connects this ahead of the default
    // handler, which would hide the window before the question was asked.
    _window.signal_close_request().connect(
        [this] {
            // The window stays while the copy runs: its result is still to be told.
            return !_installation.canCancel() && _installation.step() != Step::postinstall;
        },
        false);

    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 16);
    header->set_halign(Gtk::Align::CENTER);
    header->set_margin_top(32);
    header->set_margin_bottom(8);
    // Lumora's extension goes into the browser.
    auto* lumora = Gtk::make_managed<Gtk::Image>();
    lumora->set_from_resource("/com/quenbright/Lumora/icons/com.quenbright.Lumora.svg");
    lumora->set_pixel_size(48);
    header->append(*lumora);
    auto* arrow = Gtk::make_managed<Gtk::Image>();
    arrow->set_from_icon_name("go-next-symbolic");
    arrow->set_pixel_size(24);
    arrow->add_css_class("dim-label");
    header->append(*arrow);
    auto* browser = Gtk::make_managed<Gtk::Image>();
    browser->set_from_icon_name("web-browser");
    browser->set_pixel_size(48);
    header->append(*browser);
    column->append(*header);

    _steps.set_transition_type(Gtk::StackTransitionType::CROSSFADE);
    // Each page gets the height of the tallest one. The window has no fixed height and cannot be
    // resized by the user, so without this it would change size from step to step.
    _steps.set_vhomogeneous(true);
    _steps.set_margin_top(24);
    _steps.set_margin_bottom(32);
    _steps.set_margin_start(40);
    _steps.set_margin_end(40);
    _steps.set_size_request(520, 300);
    // These names are the keys that _update() looks up in kNames. A page renamed here alone would
    // no longer be found, and the stack would stay on the page before it.
    _steps.add(_initialBody(), "initial");
    _steps.add(_saveFolderBody(), "installing");
    _steps.add(_copyingBody(), "copying");
    _steps.add(_postinstallationBody(), "postinstall");
    column->append(_steps);
    column->append(*Gtk::make_managed<Gtk::Separator>());

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_margin_top(12);
    buttons->set_margin_bottom(12);
    buttons->set_margin_start(12);
    buttons->set_margin_end(12);
    _cancel.set_label(Localized("Cancel"));
    _cancel.set_name("cancelButton");
    _cancel.signal_clicked().connect([this] {
        if (_installation.canCancel()) {
            dismiss();
        }
    });
    _manual.set_label(Localized("Manual Installation..."));
    _manual.set_name("manualInstallationButton");
    // Only opens the help page: the wizard stays on its step, so the user can still go on with it.
    _manual.signal_clicked().connect([] { ZRWebPage::open(ZRBrowserInstaller::kChromeHelpAddressKey); });
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    // The empty box takes all the spare width, which pushes Back and Continue to the far end.
    spacer->set_hexpand(true);
    _back.set_label(Localized("Back"));
    _back.set_name("backButton");
    _back.signal_clicked().connect([this] { _installation.back(); });
    _continue.set_name("continueButton");
    _continue.add_css_class("suggested-action");
    _continue.signal_clicked().connect([this] { _proceed(); });
    buttons->append(_cancel);
    buttons->append(_manual);
    buttons->append(*spacer);
    buttons->append(_back);
    buttons->append(_continue);
    column->append(*buttons);
    _window.set_child(*column);
    _window.set_default_widget(_continue);

    // The controller works in the default bubble phase, so a focused widget that uses the key
    // itself gets it first. Return on a focused Back button therefore goes back.
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key == GDK_KEY_Escape) {
                if (_installation.canCancel()) {
                    dismiss();
                }
                // Escape is used up even when cancelling is refused, so during the copy it does
                // nothing at all.
                return true;
            }
            if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) {
                if (_installation.canContinue()) {
                    _proceed();
                }
                // One press moves one step: the key ends here, so the window's default widget,
                // which is also Continue, is not activated by it a second time.
                return true;
            }
            return false;
        },
        false);
    _window.add_controller(keys);
}

Gtk::Widget& ChromeGuidedInstallationViewController::_initialBody() {
    auto& box = body();
    paragraph(
        box,
        Localized("Lumora's extension for Chrome, Chromium and other Chromium-based browsers comes with "
                  "Lumora and is not in the browsers' store, so it is loaded by hand. This wizard copies "
                  "it to a folder on your computer and guides you through the installation."),
        true);
    paragraph(box,
              Localized("If you wish to, you can also perform the entire installation manually. For "
                        "instructions, click on the Manual Installation button below."),
              false);
    return box;
}

// Both buttons of this page end in install(), which moves the model on to copying by itself.
// Select Folder gets there through the chooser and folderChosen(), the new folder directly.
Gtk::Widget& ChromeGuidedInstallationViewController::_saveFolderBody() {
    auto& box = body();
    paragraph(
        box,
        Localized("Lumora now needs to save the folder with extension files somewhere on your computer. "
                  "Please select a folder where the folder can reside."),
        true);
    paragraph(box,
              Localized("The folder must not be moved and needs to stay installed on your computer as your "
                        "browser will be running the extension directly from that folder's contents."),
              false);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    row->set_halign(Gtk::Align::CENTER);
    row->set_margin_top(8);
    _selectFolder.set_name("selectFolderButton");
    // An icon and a text need a box of their own as the button's child. Calling set_label() on
    // this button later would replace that box and lose the icon.
    auto* selectContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* folderIcon = Gtk::make_managed<Gtk::Image>();
    folderIcon->set_from_icon_name("folder-symbolic");
    selectContent->append(*folderIcon);
    selectContent->append(*Gtk::make_managed<Gtk::Label>(Localized("Select Folder...")));
    _selectFolder.set_child(*selectContent);
    _selectFolder.signal_clicked().connect([this] { _chooseFolder(); });
    _newFolder.set_label(Localized("Use a New Folder"));
    _newFolder.set_name("newFolderButton");
    _newFolder.set_tooltip_text(Localized("A folder of its own in Lumora's data folder"));
    _newFolder.signal_clicked().connect([this] { _installation.install(std::nullopt); });
    row->append(_selectFolder);
    row->append(_newFolder);
    box.append(*row);
    return box;
}

// The spinner, the check mark and the label share the page, and _update() decides which are seen:
// the spinner during the copy, the other two once a folder is installed. After a failure with no
// folder installed none of them shows, and the alert tells why.
Gtk::Widget& ChromeGuidedInstallationViewController::_copyingBody() {
    auto& box = body();
    paragraph(box, Localized("Lumora is now copying the extension. It should only take a moment."), true);
    _spinner.set_size_request(32, 32);
    _spinner.set_halign(Gtk::Align::CENTER);
    box.append(_spinner);
    _check.set_from_icon_name("emblem-ok-symbolic");
    _check.set_pixel_size(48);
    _check.add_css_class("guided-installation-done");
    _check.set_halign(Gtk::Align::CENTER);
    box.append(_check);
    _copiedLabel.set_wrap(true);
    _copiedLabel.set_justify(Gtk::Justification::CENTER);
    _copiedLabel.set_selectable(true);
    _copiedLabel.add_css_class("dim-label");
    box.append(_copiedLabel);
    return box;
}

Gtk::Widget& ChromeGuidedInstallationViewController::_postinstallationBody() {
    auto& box = body();
    // Tighter than the 16 of body(), because this page stacks six children and its height counts
    // for the other pages too.
    box.set_spacing(10);
    paragraph(
        box, Localized("Now comes a part which you need to do yourself. But don't worry, it's not too hard."),
        true);
    instructionsSection(
        box, 1,
        Localized(
            "Open your browser and locate the Extensions page in it. This depends on which browser you "
            "are using, but you should be able to type chrome://extensions into the address bar and hit "
            "enter to confirm it."));
    instructionsSection(box, 2, Localized("There is a 'Developer mode' switch - make sure that it is on."));
    // The wording relies on _update() having selected the folder in the file manager when this
    // page opened. Change the two together.
    instructionsSection(
        box, 3,
        Localized("Click on the button 'Load unpacked' and select the folder that Lumora showed "
                  "in your file manager a few moments ago."));
    instructionsSection(box, 4, Localized("All done!"));
    _openExtensionsPage.set_label(Localized("Open Extensions Page"));
    _openExtensionsPage.set_name("openExtensionsPageButton");
    _openExtensionsPage.set_halign(Gtk::Align::START);
    _openExtensionsPage.signal_clicked().connect([this] {
        if (!ZRBrowserInstaller::openChromiumExtensionsPage()) {
            ZRAlert alert;
            alert.setMessageText(Localized("No Chromium-based browser was found."));
            alert.setInformativeText(
                Localized("Type chrome://extensions into your browser's address bar instead."));
            alert.addOKButton();
            alert.beginSheetModal(&_window, [](int) {});
        }
    });
    box.append(_openExtensionsPage);
    return box;
}

// The one place where the model's state reaches the widgets. It runs after each change, often with
// most values unchanged, so it must bear repeating: plain properties are simply set again, while
// the alert and the file manager are guarded by _shownError and _revealedFolder. It only reads the
// model, so it does not set off another change.
void ChromeGuidedInstallationViewController::_update() {
    const Step step = _installation.step();
    const bool copying = _installation.isCopying();
    // Indexed by the value of Step: copying is 2 and picks the third name. A new step needs its
    // name here at the same position and a page of that name in _build().
    static constexpr const char* kNames[] = {"initial", "installing", "copying", "postinstall"};
    _steps.set_visible_child(kNames[static_cast<int>(step)]);
    _spinner.set_visible(copying);
    _spinner.set_spinning(copying);
    _check.set_visible(!copying && _installation.installedFolder());
    _copiedLabel.set_visible(!copying && _installation.installedFolder());
    if (const auto& folder = _installation.installedFolder()) {
        _copiedLabel.set_text(
            LocalizedFormat("The extension is now in the folder “%@”.", {folder->string()}));
    }
    // On the last page Cancel and Manual Installation disappear and Continue turns into Done,
    // matching _proceed(), which closes the window there.
    const bool last = step == Step::postinstall;
    _cancel.set_visible(!last);
    _manual.set_visible(!last);
    _cancel.set_sensitive(_installation.canCancel());
    _back.set_visible(step != Step::initial);
    _back.set_sensitive(_installation.canGoBack());
    _continue.set_label(last ? Localized("Done") : Localized("Continue"));
    _continue.set_sensitive(_installation.canContinue());
    _selectFolder.set_sensitive(!copying);
    _newFolder.set_sensitive(!copying);

    // The model keeps its error until the next copy starts, so later updates see it again. The
    // first one finds _shownError different and alerts; the next finds it equal and stays quiet.
    // When a new copy clears the error, _shownError is reset too, so the same text is told again
    // if that copy fails in the same way.
    if (const auto& error = _installation.error(); error && error != _shownError) {
        _shownError = error;
        ZRAlert alert;
        alert.setMessageText(*error);
        alert.addOKButton();
        alert.beginSheetModal(&_window, [](int) {});
    } else if (!error) {
        _shownError.reset();
    }
    // The folder is shown once, as the last step opens.
    const auto& folder = _installation.installedFolder();
    // Compared by path: going back and returning with the same folder does not open the file
    // manager again, while a copy into a different folder is shown.
    if (last && folder && folder != _revealedFolder) {
        _revealedFolder = folder;
        ZRWorkspace::shared().selectFile(*folder);
    }
}

void ChromeGuidedInstallationViewController::_chooseFolder() {
    // GTK keeps no reference of its own to a native dialog, so the member is what keeps it alive
    // while it is open.
    _chooser = Gtk::FileChooserNative::create(Localized("Select Folder"), _window,
                                              Gtk::FileChooser::Action::SELECT_FOLDER, Localized("Select"),
                                              Localized("Cancel"));
    ZRWeakReference<ZRObject> self(this);
    // The answer may come after the wizard is gone. The weak reference is tested before anything
    // is read through this.
    _chooser->signal_response().connect([this, self](int response) {
        if (!self) {
            return;
        }
        // Moved into a local, the chooser lives on through hide() and get_file() below, and
        // _chooser is already empty when folderChosen() runs. Any answer but accept leaves the
        // wizard on its page.
        auto chooser = std::exchange(_chooser, {});
        chooser->hide();
        if (response == GTK_RESPONSE_ACCEPT && chooser->get_file()) {
            folderChosen(chooser->get_file()->get_path());
        }
    });
    _chooser->show();
}

// Shared by the Continue button and the Return key. The key handler asks canContinue() first; for
// the button _update() has made it insensitive when the answer is no.
void ChromeGuidedInstallationViewController::_proceed() {
    if (_installation.step() == Step::postinstall) {
        dismiss();
    } else {
        _installation.next();
    }
}

// The folder is the parent: the extension goes into a folder named kFolderName inside it, not
// straight into the chosen one.
void ChromeGuidedInstallationViewController::folderChosen(const fs::path& folder) {
    _installation.install(folder);
}

// Hiding does not destroy anything yet, so the click or key handler that called this can return
// into a living object. It asks no questions: Cancel and Escape test canCancel() before they call
// it.
void ChromeGuidedInstallationViewController::dismiss() {
    _window.hide();
}
