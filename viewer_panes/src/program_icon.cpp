#include "viewer_panes/program_icon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace ombrix::panes {

QIcon ProgramIcon(const QString& program) {
    QSvgRenderer drawing(":/ombrix/icons/" + program + ".svg");
    if (!drawing.isValid()) return {};
    // Drawn at the sizes title bars, task bars and dialogs ask for, so that
    // none is a scaled copy of another.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawing.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace ombrix::panes
