// The canvas's geometry without a display: zoom steps, quarter turns,
// panning and the pixel the readout names.
#include "image_canvas/display_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ombrix::canvas {
namespace {

TEST(DisplayGeometry, ZoomStepsFollowTheTableAndStopAtTheEnds) {
    const int in[kZoomSteps] = {0, 0, 1, 2, 2, 3, 5, 6};
    const int out[kZoomSteps] = {1, 2, 3, 5, 5, 6, 7, 7};
    for (int step = 0; step < kZoomSteps; ++step) {
        EXPECT_EQ(ZoomInFrom(step), in[step]) << step;
        EXPECT_EQ(ZoomOutFrom(step), out[step]) << step;
    }
    EXPECT_EQ(ZoomOfStep(0), 8.0);
    EXPECT_EQ(ZoomOfStep(kZoomOneToOne), 1.0);
    EXPECT_EQ(ZoomOfStep(7), 0.125);
    DisplayGeometry g;
    g.SetImageSize({640, 480});
    EXPECT_EQ(g.ZoomStep(), kZoomOneToOne);
    g.ZoomIn();
    EXPECT_DOUBLE_EQ(g.Zoom(), 2.0);
    g.ZoomFit({320, 480});
    EXPECT_DOUBLE_EQ(g.Zoom(), 0.5);
    g.Resized({1280, 1280});  // a fitted picture stays fitted
    EXPECT_DOUBLE_EQ(g.Zoom(), 2.0);
    g.ZoomOut();
    EXPECT_DOUBLE_EQ(g.Zoom(), 0.5);
    g.Resized({100, 100});  // any other zoom stays
    EXPECT_DOUBLE_EQ(g.Zoom(), 0.5);
}

TEST(DisplayGeometry, QuarterTurnsPutTheTurnedPictureAtTheOrigin) {
    DisplayGeometry g;
    g.SetImageSize({640, 480});
    g.ZoomIn();  // 2x
    const QPointF corners[] = {{0, 0}, {640, 0}, {0, 480}, {640, 480}};
    for (int turn = 0; turn < 4; ++turn) {
        const QSize picture = g.PictureSize();
        EXPECT_EQ(picture, turn % 2 ? QSize(960, 1280) : QSize(1280, 960)) << turn;
        double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        for (const QPointF& c : corners) {
            const QPointF p = g.PictureTransform().map(c);
            minX = std::min(minX, p.x()), minY = std::min(minY, p.y());
            maxX = std::max(maxX, p.x()), maxY = std::max(maxY, p.y());
        }
        EXPECT_DOUBLE_EQ(minX, 0) << turn;
        EXPECT_DOUBLE_EQ(minY, 0) << turn;
        EXPECT_DOUBLE_EQ(maxX, picture.width()) << turn;
        EXPECT_DOUBLE_EQ(maxY, picture.height()) << turn;
        g.TurnRight();
    }
    EXPECT_EQ(g.Rotation(), 0);
    // At 90 degrees the image's top-left pixel is at the top right, its first row runs down.
    g.TurnRight();
    EXPECT_EQ(g.PictureTransform().map(QPointF(0, 0)), QPointF(960, 0));
    EXPECT_EQ(g.PictureTransform().map(QPointF(1, 0)), QPointF(960, 2));
    g.TurnLeft();
    g.TurnLeft();
    EXPECT_EQ(g.RotationDegrees(), 270);
    EXPECT_EQ(g.PictureTransform().map(QPointF(0, 0)), QPointF(0, 1280));
}

TEST(DisplayGeometry, PanningStaysInsideThePictureAndTheReadoutDividesByTheZoom) {
    EXPECT_EQ(DisplayGeometry::PanPosition(100, 0, 50, 600, 800), 0);  // narrower than the window
    EXPECT_EQ(DisplayGeometry::PanPosition(100, 0, 50, 1280, 800), 50);
    EXPECT_EQ(DisplayGeometry::PanPosition(0, 470, 300, 1280, 800), 170);
    EXPECT_EQ(DisplayGeometry::PanPosition(0, 0, -900, 1280, 800), 480);  // never past the end
    EXPECT_EQ(DisplayGeometry::PanPosition(500, 10, 0, 1280, 800), 480);
    DisplayGeometry g;
    g.SetImageSize({640, 480});
    g.ZoomIn();
    g.ZoomIn();  // 4x
    EXPECT_EQ(g.PixelUnder({8, 4}, {7, 9}), QPoint(3, 3));
    g.ZoomOut();
    g.ZoomOut();
    g.ZoomOut();  // 1/2
    EXPECT_EQ(g.PixelUnder({0, 0}, {101, 33}), QPoint(202, 66));
}

TEST(DisplayGeometry, TurnedPicturesFitAsShownAndTheReadoutNamesTheSensorPixel) {
    DisplayGeometry g;
    g.SetImageSize({640, 480});
    g.TurnLeft();
    g.ZoomFit({800, 600});  // shown 480 wide and 640 high: the height decides
    EXPECT_DOUBLE_EQ(g.Zoom(), 600.0 / 640);
    EXPECT_LE(g.PictureSize().height(), 600);
    EXPECT_LE(g.PictureSize().width(), 800);
    g.TurnRight();
    g.Resized({800, 600});
    EXPECT_DOUBLE_EQ(g.Zoom(), 600.0 / 480);

    // At 2x the sensor's corners sit at the picture's corners as turned; each is named back.
    g.ZoomOneToOne();
    g.ZoomIn();
    const struct {
        int turns;
        QPoint screen;
        QPoint sensor;
    } cases[] = {
        {0, {0, 0}, {0, 0}},     {0, {1279, 959}, {639, 479}}, {1, {959, 0}, {0, 0}},  {1, {0, 1279}, {639, 479}},
        {1, {959, 2}, {1, 0}},   {2, {1279, 959}, {0, 0}},     {2, {0, 0}, {639, 479}}, {3, {0, 1279}, {0, 0}},
        {3, {959, 0}, {639, 479}},
    };
    for (const auto& c : cases) {
        DisplayGeometry turned = g;
        for (int i = 0; i < c.turns; ++i) turned.TurnRight();
        EXPECT_EQ(turned.PixelUnder({0, 0}, c.screen), c.sensor) << c.turns << " turns at " << c.screen.x() << "," << c.screen.y();
        // The transform the painter uses puts that sensor pixel under the same screen point.
        const QPointF drawn = turned.PictureTransform().map(QPointF(c.sensor) + QPointF(0.5, 0.5));
        EXPECT_NEAR(drawn.x(), c.screen.x(), 1.0);
        EXPECT_NEAR(drawn.y(), c.screen.y(), 1.0);
    }
}

}  // namespace
}  // namespace ombrix::canvas
