/*
 * Gives tests an image in memory to draw into and questions to ask about its pixels. A Rendering
 * runs the drawing function once while it is constructed and afterwards only reads the finished
 * surface. The free functions work beside it: one measures the contrast of text in a region of any
 * such surface, the other finds a place for pictures that are kept as files.
 */
#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace rendertest {

struct Pixel {
    int red = 0, green = 0, blue = 0, alpha = 0;
};

// A drawing into a surface of its own, on a transparent background.
class Rendering {
public:
    Rendering(int width, int height, const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& draw)
        : surface_(Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height)) {
        auto cr = Cairo::Context::create(surface_);
        draw(cr);
        // Cairo may hold back drawing operations, so the surface has to be flushed before its
        // bytes are read directly.
        surface_->flush();
    }

    // Colour components 0...255, not premultiplied.
    Pixel at(int x, int y) const {
        // The stride is the length of a row in bytes and may be more than width × 4. Nothing
        // checks the range here: x and y must lie inside the surface.
        const auto* row = surface_->get_data() + y * surface_->get_stride();
        const auto value = reinterpret_cast<const std::uint32_t*>(row)[x];
        Pixel pixel;
        pixel.alpha = static_cast<int>((value >> 24) & 0xff);
        // Cairo stores colours multiplied by alpha. A half transparent pure red has alpha 128 and
        // a stored red of 128, which gives 255 again. Alpha 0 would divide by zero and yields 0.
        const auto unpremultiply = [&](int component) {
            return pixel.alpha == 0 ? 0 : static_cast<int>(std::lround(component * 255.0 / pixel.alpha));
        };
        pixel.red = unpremultiply(static_cast<int>((value >> 16) & 0xff));
        pixel.green = unpremultiply(static_cast<int>((value >> 8) & 0xff));
        pixel.blue = unpremultiply(static_cast<int>(value & 0xff));
        return pixel;
    }

    // Only fully opaque pixels can match. The tolerance is counted in steps of 255 for each
    // component: 1.0 / 3 becomes 85, and the default accepts 82 to 88.
    bool isColor(int x, int y, double red, double green, double blue, int tolerance = 3) const {
        const auto pixel = at(x, y);
        return pixel.alpha == 255 && std::abs(pixel.red - std::lround(red * 255)) <= tolerance &&
               std::abs(pixel.green - std::lround(green * 255)) <= tolerance &&
               std::abs(pixel.blue - std::lround(blue * 255)) <= tolerance;
    }

    bool isTransparent(int x, int y) const { return at(x, y).alpha == 0; }

    const Cairo::RefPtr<Cairo::ImageSurface>& surface() const { return surface_; }

private:
    Cairo::RefPtr<Cairo::ImageSurface> surface_;
};

// How readable text drawn in a region of a picture is: the contrast ratio
// (1 to 21, as the web's accessibility guidelines count it) between the
// region's most common opaque colour, its background, and the colour that
// differs most from it among those covering at least `minimumPixels`.
inline double contrastInRegion(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y, int width,
                               int height, int minimumPixels = 6) {
    // Relative luminance: each channel is made linear first, then weighted. The weights add up to
    // 1, so black gives 0 and white 1.
    auto luminance = [](std::uint32_t rgb) {
        auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(static_cast<int>((rgb >> 16) & 0xff)) +
               0.7152 * channel(static_cast<int>((rgb >> 8) & 0xff)) +
               0.0722 * channel(static_cast<int>(rgb & 0xff));
    };
    std::map<std::uint32_t, int> counts;
    // The region is clipped to the surface on all sides. One that lies wholly outside counts no
    // pixels and ends with the lowest ratio, 1.
    const int right = std::min(x + width, surface->get_width());
    const int bottom = std::min(y + height, surface->get_height());
    for (int row = std::max(0, y); row < bottom; ++row) {
        const auto* line =
            reinterpret_cast<const std::uint32_t*>(surface->get_data() + row * surface->get_stride());
        for (int column = std::max(0, x); column < right; ++column) {
            // In opaque pixels the stored colour equals the real one, so it can be used without
            // undoing the multiplication by alpha.
            if ((line[column] >> 24) == 0xff) {
                ++counts[line[column] & 0xffffff];
            }
        }
    }
    if (counts.empty()) {
        return 1;
    }
    // If two colours are equally common, the one with the smaller RGB number wins, as the map is
    // sorted and the first maximum is returned.
    const auto background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
    const double backgroundLuminance = luminance(background);
    double best = 1;
    for (const auto& [color, count] : counts) {
        // Leaves out rare colours, such as the blended ones at the edges of glyphs.
        if (count < minimumPixels) {
            continue;
        }
        const double l = luminance(color);
        // Black on white gives (1 + 0.05) / (0 + 0.05) = 21. The background compared with itself
        // gives 1.
        best = std::max(
            best, (std::max(l, backgroundLuminance) + 0.05) / (std::min(l, backgroundLuminance) + 0.05));
    }
    return best;
}

// Pictures that tests leave for people to look at, in the build folder.
inline std::filesystem::path screenshotPath(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(LUMORA_BINARY_DIR) / "screenshots";
    // Does nothing if the folder is already there, so each test may call this without preparation.
    std::filesystem::create_directories(folder);
    return folder / name;
}

}  // namespace rendertest
