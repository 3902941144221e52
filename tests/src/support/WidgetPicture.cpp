/*
 * Draws a mapped widget into a texture with its own renderer, writes that as a PNG and averages
 * the luminance of the opaque pixels. A companion object switches the process-wide GTK settings to
 * light or dark Adwaita and puts the former values back when it goes, so a picture taken during
 * its life shows that variant.
 */
#include "src/support/WidgetPicture.h"

#include <gtk/gtk.h>

#include <vector>

#include "testkit/TestEnvironment.h"

namespace apptest {

std::optional<WidgetPicture> savePicture(Gtk::Widget& window, const std::string& name) {
    if (!testkit::runMainLoopUntil([&] { return window.get_mapped() && window.get_width() > 0; })) {
        return std::nullopt;
    }
    testkit::runMainLoopFor(std::chrono::milliseconds(300));
    const int width = window.get_width();
    const int height = window.get_height();
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    // A snapshot into which nothing was drawn gives a null node.
    if (!node) {
        return std::nullopt;
    }
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
    graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    if (!texture) {
        return std::nullopt;
    }
    WidgetPicture picture;
    const auto folder = std::filesystem::path(LUMORA_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(folder);
    picture.file = folder / (name + ".png");
    const bool saved = gdk_texture_save_to_png(texture, picture.file.c_str());

    const int textureWidth = gdk_texture_get_width(texture);
    const int textureHeight = gdk_texture_get_height(texture);
    // Four bytes for each pixel and no padding between rows, matching the stride given to the
    // download: 480 by 80 pixels take 153,600 bytes.
    std::vector<guchar> pixels(static_cast<std::size_t>(textureWidth) * textureHeight * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(textureWidth) * 4);
    g_object_unref(texture);
    double sum = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // Premultiplied BGRA; the transparent shadow around the window is left out.
        const double alpha = pixels[i + 3] / 255.0;
        // An alpha byte of 253 (0.992) still counts, 252 (0.988) does not.
        if (alpha < 0.99) {
            continue;
        }
        // The three weights add up to 1, so a white pixel adds 1 and a black one 0.
        sum += (0.0722 * pixels[i] + 0.7152 * pixels[i + 1] + 0.2126 * pixels[i + 2]) / 255.0;
        ++counted;
    }
    picture.meanBrightness = counted ? sum / static_cast<double>(counted) : 0;
    if (!saved) {
        return std::nullopt;
    }
    return picture;
}

ThemeVariant::ThemeVariant(bool dark) {
    auto settings = Gtk::Settings::get_default();
    // Both old values have to be read before the writes below replace them for the whole process.
    darkBefore_ = settings->property_gtk_application_prefer_dark_theme().get_value();
    themeBefore_ = settings->property_gtk_theme_name().get_value();
    settings->property_gtk_theme_name() = "Adwaita";
    settings->property_gtk_application_prefer_dark_theme() = dark;
    testkit::runMainLoopUntilIdle();
}

ThemeVariant::~ThemeVariant() {
    auto settings = Gtk::Settings::get_default();
    settings->property_gtk_theme_name() = themeBefore_;
    settings->property_gtk_application_prefer_dark_theme() = darkBefore_;
    testkit::runMainLoopUntilIdle();
}

}  // namespace apptest
