// One Qt application per test program, on the offscreen platform.
#pragma once

#include <QCoreApplication>

#include <cstdlib>

namespace ombrix::panes::test {

// Creates the application on first use (of type App) and runs posted events.
template <class App>
App& TheApp() {
    static int argc = 1;
    static char name[] = "panes_tests";
    static char* argv[] = {name, nullptr};
    static App* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new App(argc, argv);
    }();
    return *app;
}

inline void RunPostedEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace ombrix::panes::test
