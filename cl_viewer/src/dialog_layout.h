// Where the main dialog's controls and panes go for a client size.
#pragma once

#include <QRect>

namespace ombrix::clviewer {

struct DialogLayout {
    QRect portGroup, portLabel, deviceLabel, portCombo, deviceCombo, connectButton;
    QRect controlGroup, xmlLabel, xmlCombo;
    QRect propertyFrame, outputFrame;
    QRect propertyPane, outputPane;  // the frames shrunk by 2 pixels on every side
};

// From a client height of 711 pixels the output area keeps 200 pixels; below,
// the property area takes 60 % of what is left.
DialogLayout ComputeDialogLayout(int width, int height);

}  // namespace ombrix::clviewer
