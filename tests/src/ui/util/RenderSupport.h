#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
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
        surface_->flush();
    }

    // Colour components 0...255, not premultiplied.
    Pixel at(int x, int y) const {
        const auto* row = surface_->get_data() + y * surface_->get_stride();
        const auto value = reinterpret_cast<const std::uint32_t*>(row)[x];
        Pixel pixel;
        pixel.alpha = static_cast<int>((value >> 24) & 0xff);
        const auto unpremultiply = [&](int component) {
            return pixel.alpha == 0 ? 0 : static_cast<int>(std::lround(component * 255.0 / pixel.alpha));
        };
        pixel.red = unpremultiply(static_cast<int>((value >> 16) & 0xff));
        pixel.green = unpremultiply(static_cast<int>((value >> 8) & 0xff));
        pixel.blue = unpremultiply(static_cast<int>(value & 0xff));
        return pixel;
    }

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

// Pictures that tests leave for people to look at, in the build folder.
inline std::filesystem::path screenshotPath(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(LUMORA_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    return folder / name;
}

}  // namespace rendertest
