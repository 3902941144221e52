#pragma once

#include <gtkmm/filechoosernative.h>

#include <filesystem>
#include <optional>

// Shows the chooser and waits in a nested main loop until it is answered:
// the chosen file, or nothing when it was cancelled. Main thread only.
std::optional<std::filesystem::path> ZRRunFileChooserModally(
    const Glib::RefPtr<Gtk::FileChooserNative>& chooser);
