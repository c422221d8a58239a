// The icon of a program with windows: the one its desktop entry installs,
// built into the program (ombrix_program_icon in CMake) as the resource
// ":/ombrix/icons/<program>.svg". For its main window, its child windows and
// its About box, and for the windows it shows before them.
#pragma once

#include <QIcon>
#include <QString>

namespace ombrix::panes {

// Null when the program has no such resource.
QIcon ProgramIcon(const QString& program);

}  // namespace ombrix::panes
