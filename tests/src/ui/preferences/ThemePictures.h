#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/support/WidgetPicture.h"

namespace preferencestest {

// Saves the window in the light and in the dark theme ("<name>-light.png",
// "<name>-dark.png") and checks that the two differ as the themes do.
inline void expectReadableInBothThemes(Gtk::Window& window, const std::string& name) {
    std::optional<apptest::WidgetPicture> light;
    std::optional<apptest::WidgetPicture> dark;
    {
        apptest::ThemeVariant theme(false);
        light = apptest::savePicture(window, name + "-light");
    }
    {
        apptest::ThemeVariant theme(true);
        dark = apptest::savePicture(window, name + "-dark");
    }
    ASSERT_TRUE(light && dark) << name;
    EXPECT_GT(light->meanBrightness, dark->meanBrightness + 0.3) << light->file << " " << dark->file;
}

}  // namespace preferencestest
