#pragma once

#include <QIcon>

#include <cstdint>
#include <span>

// One size of the window icon: size x size premultiplied ARGB pixels, row by row.
struct IconPixels {
    int size;
    const std::uint32_t* pixels;
};

// The window icon's sizes, written from the icon's PNG files at build time.
extern const std::span<const IconPixels> windowIconPixels;

// The icon at the sizes a window shows (16 to 48 px), from the pixels built into the program,
// so nothing is decoded at start. Docks and task switchers take the larger sizes from the icon
// theme, where the desktop entry (and StartupWMClass) point them.
[[nodiscard]] QIcon WindowIcon();
