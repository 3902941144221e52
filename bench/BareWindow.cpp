// The yardstick of the start-up benchmark: the least a gtkmm application does
// to show a window, with the settings Lumora's main window has (title, size).
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/label.h>

int main(int argc, char** argv) {
    // Unique on the session bus, as gtkmm's applications are by default (and Lumora is).
    auto application = Gtk::Application::create("com.quenbright.LumoraBench.BareWindow");
    Gtk::ApplicationWindow* window = nullptr;
    application->signal_activate().connect([&] {
        window = new Gtk::ApplicationWindow();
        window->set_title("Bare Window");
        window->set_default_size(800, 500);
        window->set_child(*Gtk::make_managed<Gtk::Label>("Drop links here"));
        application->add_window(*window);
        window->present();
    });
    const int status = application->run(argc, argv);
    delete window;
    return status;
}
