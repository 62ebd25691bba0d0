/*
 * Builds a pixbuf from the settings' raw RGBA pixels, four bytes a pixel with alpha, after
 * checking that the stated size matches them.
 */
#include "platform/gtk/window_icon.hpp"

#include <cstdint>

namespace platform::gtk {

GObjectPtr<GdkPixbuf> window_icon(const AppSettings& settings) {
    const std::uint64_t width = settings.icon_width;
    const std::uint64_t height = settings.icon_height;
    constexpr std::uint64_t largest_side = 4096;
    // Sides capped at 4096 keep width * 4 and the casts to int in range; e.g. a 32x32 icon needs
    // exactly 4096 bytes.
    if (width == 0 || height == 0 || width > largest_side || height > largest_side ||
        settings.icon_rgba.size() != width * height * 4) {
        return nullptr;
    }
    GBytes* pixels = g_bytes_new(settings.icon_rgba.data(), settings.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                  static_cast<int>(height), static_cast<int>(width * 4));
    // The pixbuf takes its own reference to the bytes, so dropping ours here leaves the pixels
    // alive.
    g_bytes_unref(pixels);
    return adopt(pixbuf);
}

}  // namespace platform::gtk
