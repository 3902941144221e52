// GTK for the window tests: linked into every test executable but those of
// the libraries that must not use the toolkit.
#include <gtk/gtk.h>
#include <gtkmm/init.h>

namespace testkit {

bool initialiseToolkit() {
    if (!gtk_init_check()) {
        return false;
    }
    Gtk::init_gtkmm_internals();
    return true;
}

}  // namespace testkit
