#pragma once

#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <optional>
#include <string>

namespace apptest {

// A shown window or popover drawn into a PNG under the build's test-artifacts folder,
// for people to look at; with its mean brightness (0 black to 1 white), so a
// test can tell a light picture from a dark one. Nothing when it could not be drawn.
struct WidgetPicture {
    std::filesystem::path file;
    double meanBrightness = 0;
};
std::optional<WidgetPicture> savePicture(Gtk::Widget& window, const std::string& name);

// The light or the dark variant of the default theme for as long as it
// lives, whatever an earlier test left set.
class ThemeVariant {
public:
    explicit ThemeVariant(bool dark);
    ~ThemeVariant();
    ThemeVariant(const ThemeVariant&) = delete;
    ThemeVariant& operator=(const ThemeVariant&) = delete;

private:
    bool darkBefore_ = false;
    Glib::ustring themeBefore_;
};

}  // namespace apptest
