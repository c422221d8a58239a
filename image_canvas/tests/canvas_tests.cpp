// The canvas on the offscreen platform: what it paints where, the pixel it
// names under the pointer, fitting, and panning by dragging.
#include "image_canvas/image_canvas.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace ombrix::canvas {
namespace {

class CanvasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "image_canvas_tests";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static QApplication* app = new QApplication(argc, argv);  // Qt's globals outlive the statics
        (void)app;
    }
    // 3 x 2 grey picture, levels 10 * (column + 1) + row: 10 20 30 / 11 21 31.
    static QImage Levels() {
        QImage image(3, 2, QImage::Format_Indexed8);
        QList<QRgb> greys;
        for (int i = 0; i < 256; ++i) greys.push_back(qRgb(i, i, i));
        image.setColorTable(greys);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) image.setPixel(x, y, uint(10 * (x + 1) + y));
        return image;
    }
    static void Send(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), to->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(to, &event);
    }
};

// A turned picture is sized as shown, and the readout's level is the sensor
// pixel under the pointer (coordinates stay those of the picture as shown).
TEST_F(CanvasTest, TurnedPicturesAreSizedAsShownAndReadTheirSensorPixel) {
    ImageCanvas canvas;
    canvas.resize(40, 40);
    canvas.SetImage(Levels(), {3, 2});
    canvas.SetExtent({3, 2});
    canvas.ZoomIn();  // 2x
    const struct {
        int rotation;
        QSize content;
        QPoint shown;   // a point of the picture as shown
        int level;      // the sensor pixel there
    } cases[] = {
        {0, {6, 4}, {2, 1}, 31}, {1, {4, 6}, {0, 0}, 11}, {1, {4, 6}, {1, 2}, 30},
        {2, {6, 4}, {0, 0}, 31}, {3, {4, 6}, {0, 0}, 30}, {3, {4, 6}, {1, 2}, 11},
    };
    for (const auto& c : cases) {
        while (canvas.Rotation() != c.rotation) canvas.TurnRight();
        EXPECT_EQ(canvas.PictureSize(), c.content) << c.rotation;
        EXPECT_EQ(canvas.ShownPointAt(c.shown * 2 + QPoint(1, 1)), c.shown) << c.rotation;
        const std::optional<QRgb> pixel = canvas.PixelAt(c.shown);
        ASSERT_TRUE(pixel) << c.rotation;
        EXPECT_EQ(qGreen(*pixel), c.level) << c.rotation << " at " << c.shown.x() << "," << c.shown.y();
    }
    while (canvas.Rotation() != 1) canvas.TurnRight();
    EXPECT_FALSE(canvas.PixelAt({2, 0}));  // beside the turned picture: 2 wide, 3 tall

    // Fitted, the picture as shown fills the viewport along one side and never needs a scroll bar.
    const QSize client = canvas.viewport()->size();
    for (int rotation : {0, 1, 2, 3}) {
        while (canvas.Rotation() != rotation) canvas.TurnRight();
        canvas.ZoomFit();
        const QSize fitted = canvas.PictureSize();
        EXPECT_LE(fitted.width(), client.width()) << rotation;
        EXPECT_LE(fitted.height(), client.height()) << rotation;
        EXPECT_TRUE(fitted.width() >= client.width() - 1 || fitted.height() >= client.height() - 1) << rotation;
    }
}

// What is painted where: the held picture zoomed and turned at the viewport's
// corner, the background beside it, and the image pixel named under each
// painted point is the one painted there.
TEST_F(CanvasTest, PaintsTheTurnedPictureWhereTheReadoutNamesIt) {
    const QColor background(150, 150, 160);
    ImageCanvas canvas(nullptr, {background, false, false});
    canvas.resize(60, 60);
    const QImage levels = Levels();
    canvas.SetImage(levels, {3, 2});
    canvas.SetExtent({3, 2});
    canvas.ZoomIn();
    canvas.ZoomIn();  // 4x: the picture is 12 x 8, turned 8 x 12
    for (int rotation = 0; rotation < 4; ++rotation) {
        const QImage shot = canvas.viewport()->grab().toImage();
        const QSize picture = canvas.PictureSize();
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const std::optional<QPoint> pixel = canvas.ImagePixelAt({x, y});
                ASSERT_TRUE(pixel) << rotation << " at " << x << "," << y;
                EXPECT_EQ(qGreen(shot.pixel(x, y)), qGreen(levels.pixel(*pixel))) << rotation << " at " << x << "," << y;
            }
        EXPECT_EQ(QColor(shot.pixel(picture.width() + 2, 2)), background) << rotation;
        EXPECT_EQ(QColor(shot.pixel(2, picture.height() + 2)), background) << rotation;
        EXPECT_FALSE(canvas.ImagePixelAt({picture.width(), 0})) << rotation;
        EXPECT_FALSE(canvas.ImagePixelAt({0, picture.height()})) << rotation;
        canvas.TurnRight();
    }
    canvas.SetDrawing(false);
    EXPECT_EQ(QColor(canvas.viewport()->grab().toImage().pixel(1, 1)), background);
}

// A fitted picture is fitted again when the window is resized and when the
// camera's size changes; at any other step the zoom stays.
TEST_F(CanvasTest, AFittedPictureStaysFitted) {
    ImageCanvas canvas;
    canvas.setFrameShape(QFrame::NoFrame);
    canvas.resize(400, 300);
    canvas.show();
    canvas.SetExtent({800, 600});
    canvas.ZoomFit();
    EXPECT_DOUBLE_EQ(canvas.Zoom(), 0.5);
    canvas.resize(200, 300);
    EXPECT_DOUBLE_EQ(canvas.Zoom(), 0.25);
    canvas.SetExtent({100, 100});
    EXPECT_DOUBLE_EQ(canvas.Zoom(), 2.0);
    EXPECT_EQ(canvas.ZoomStep(), kZoomFit);
    canvas.ZoomOneToOne();
    canvas.resize(50, 50);
    EXPECT_DOUBLE_EQ(canvas.Zoom(), 1.0);
}

// Dragging moves the picture only where the look asks for it, never past its
// ends, and the readout follows the pointer only while it is not dragging.
TEST_F(CanvasTest, DraggingPansWithinThePictureAndPausesTheReadout) {
    for (const bool pans : {true, false}) {
        ImageCanvas canvas(nullptr, {Qt::white, true, pans});
        canvas.setFrameShape(QFrame::NoFrame);
        canvas.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        canvas.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        canvas.resize(100, 100);
        canvas.show();
        canvas.SetExtent({300, 80});  // wider than the window, not as high
        std::vector<QPoint> moves;
        QObject::connect(&canvas, &ImageCanvas::pointerMoved, [&](QPoint p) { moves.push_back(p); });
        QWidget* viewport = canvas.viewport();
        Send(viewport, QEvent::MouseMove, {50, 50}, Qt::NoButton);
        Send(viewport, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton);
        Send(viewport, QEvent::MouseMove, {20, 10}, Qt::LeftButton);
        EXPECT_EQ(canvas.ScrollPosition(), pans ? QPoint(30, 0) : QPoint(0, 0)) << pans;
        Send(viewport, QEvent::MouseMove, {-500, 10}, Qt::LeftButton);
        EXPECT_EQ(canvas.ScrollPosition(), pans ? QPoint(200, 0) : QPoint(0, 0)) << pans;
        Send(viewport, QEvent::MouseButtonRelease, {-500, 10}, Qt::NoButton);
        Send(viewport, QEvent::MouseMove, {60, 60}, Qt::NoButton);
        const std::vector<QPoint> expected =
            pans ? std::vector<QPoint>{{50, 50}, {60, 60}} : std::vector<QPoint>{{50, 50}, {20, 10}, {-500, 10}, {60, 60}};
        EXPECT_EQ(moves, expected) << pans;
    }
}

}  // namespace
}  // namespace ombrix::canvas
