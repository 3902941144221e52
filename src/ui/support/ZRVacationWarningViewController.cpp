/*
 * Puts the inherited notice and a Help button side by side in one row. The row is built on the
 * first call of view() and handed out again after that; a click on the button opens the help's
 * index.
 */
#include "ui/support/ZRVacationWarningViewController.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"

Gtk::Widget& ZRVacationWarningViewController::view() {
    if (!box_) {
        auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        // The base class is named because a plain view() would run this override again while box_
        // is still empty, without end.
        auto& notice = VQDefaultVacationWarningViewController::view();
        notice.set_hexpand(true);
        box->append(notice);
        auto* help = Gtk::make_managed<Gtk::Button>(Localized("Help"));
        help->set_valign(Gtk::Align::CENTER);
        help->signal_clicked().connect([this] { showHelp(); });
        box->append(*help);
        box_ = std::move(box);
    }
    return *box_;
}

void ZRVacationWarningViewController::showHelp() {
    HelpBookManager::shared().openPage("index", "html");
}
