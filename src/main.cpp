#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

int main(int argc, char** argv) {
    auto app = Gtk::Application::create("com.quenbright.Lumora");
    app->signal_activate().connect([&] {
        auto* window = new Gtk::ApplicationWindow();
        window->set_title("Lumora");
        app->add_window(*window);
        window->present();
    });
    return app->run(argc, argv);
}
