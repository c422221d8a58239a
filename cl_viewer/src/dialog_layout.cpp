/*
 * Computes the dialog's rectangles from the client size alone, placing the two panes last because
 * they are cut from their frames.
 */
#include "dialog_layout.h"

namespace ombrix::clviewer {

DialogLayout ComputeDialogLayout(int w, int h) {
    DialogLayout l;
    l.portGroup = QRect(10, 10, w - 20, 110);
    const int a = w - 20;
    const int labelWidth = int(0.2 * a) - 10;
    const int listWidth = int(0.8 * a) - 20;
    l.portLabel = QRect(20, 30, labelWidth, 24);
    l.deviceLabel = QRect(20, 58, labelWidth, 24);
    l.portCombo = QRect(labelWidth + 30, 30, listWidth, 24);
    l.deviceCombo = QRect(labelWidth + 30, 58, listWidth, 24);
    l.connectButton = QRect(20, 86, w - 40, 30);
    l.controlGroup = QRect(10, 140, w - 20, h - 150);
    l.xmlLabel = QRect(20, 160, labelWidth, 24);
    l.xmlCombo = QRect(labelWidth + 30, 160, listWidth, 24);
    const int f = h - 208;
    // The output frame's height is h - split - 24. At h = 800 the split is 576, giving 388 pixels
    // to the properties and 200 to the output.
    const int split = int(0.4 * f) > 200 ? h - 224 : 188 + int(0.6 * f);
    l.propertyFrame = QRect(20, 188, w - 40, split - 188);
    l.outputFrame = QRect(20, split + 4, w - 40, h - split - 24);
    l.propertyPane = l.propertyFrame.adjusted(2, 2, -2, -2);
    l.outputPane = l.outputFrame.adjusted(2, 2, -2, -2);
    return l;
}

}  // namespace ombrix::clviewer
