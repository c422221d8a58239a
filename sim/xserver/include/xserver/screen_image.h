// The screen of a test's X server as a QImage, for tests that look at it with Qt.
#pragma once

#include "xserver/xserver.h"

#include <QImage>

namespace ombrix::xserver {

// A null image when the screen could not be read.
inline QImage ScreenImage(XServer& server) {
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = server.Pixels(&width, &height);
    if (pixels.empty()) return {};
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), width, height, QImage::Format_RGB32).copy();
}

// The window's icon of that size (_NET_WM_ICON), or a null image.
inline QImage WindowIconImage(XServer& server, WindowId window, int size) {
    const std::vector<uint32_t> pixels = server.WindowIcon(window, size);
    if (pixels.empty()) return {};
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), size, size, QImage::Format_ARGB32).copy();
}

}  // namespace ombrix::xserver
