/*
 * Turns the chooser's asynchronous response into a return value: a nested main loop keeps events
 * running until the response handler has stored the path of an accepted file and quit the loop.
 */
#include "ui/util/ZRFileChooser.h"

#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtkmm/dialog.h>

std::optional<std::filesystem::path> ZRRunFileChooserModally(
    const Glib::RefPtr<Gtk::FileChooserNative>& chooser) {
    auto loop = Glib::MainLoop::create();
    std::optional<std::filesystem::path> chosen;
    chooser->signal_response().connect([&](int response) {
        if (response == static_cast<int>(Gtk::ResponseType::ACCEPT)) {
            if (auto file = chooser->get_file()) {
                chosen = file->get_path();
            }
        }
        loop->quit();
    });
    chooser->show();
    loop->run();
    return chosen;
}
