#include "ui/intro/ZRWhatsNewWindowController.h"

#include <gtkmm/label.h>

#include "ZRCore/Localization.h"
#include "ZRCore/ZRApplicationSetup.h"

ZRWhatsNewWindowController::ZRWhatsNewWindowController() : ZRWindowController(kNibName) {
    outlet<Gtk::Label>("versionLabel")
        .set_text(Localized("Lumora") + " " + ZRApplicationSetup::shared().version());
}
