// The screen of a test's X server as a QImage, for tests that look at it with Qt.
#pragma once

#include "xserver/xserver.h"

#include <QImage>

#include <algorithm>
#include <vector>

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

// How a line of text in part of a screenshot is drawn: its darkest grey (black
// text, or lighter when greyed) and its strokes, the pixels nearer that grey
// than the background. The same text in the same weight has the same strokes
// whether drawn black or greyed; bold has wider ones.
struct TextLook {
    int darkest = 255;
    std::vector<bool> strokes;
};

inline TextLook LookOfText(const QImage& part) {
    TextLook look;
    int background = 0;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) {
            look.darkest = std::min(look.darkest, qGray(part.pixel(x, y)));
            background = std::max(background, qGray(part.pixel(x, y)));
        }
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) look.strokes.push_back(qGray(part.pixel(x, y)) * 2 < look.darkest + background);
    return look;
}

}  // namespace ombrix::xserver
