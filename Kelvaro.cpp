// Start-up only: the application, its one window, the event loop.
#include <QApplication>
#include <array>

#include "unit1.h"

int main(int argc, char** argv) {
    // The program takes no command line, so Qt is shown the program's name only: none of Qt's own options
    // (-reverse, -style, -stylesheet, -platform, ...) can change the window. The platform plugin still
    // follows QT_QPA_PLATFORM, which belongs to the desktop session, not to this program.
    char fallbackName[] = "Kelvaro";
    std::array<char*, 2> qtArgv{argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    QApplication application(qtArgc, qtArgv.data());
    // The desktop entry's id, given to the window system before any window exists: Wayland docks match
    // the window to its menu entry and icon by it. Under X11 they match by WM_CLASS, which Qt derives from
    // the executable's name, as the entry's StartupWMClass expects.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kelvaro.Kelvaro"));
    TForm1 window;
    Form1 = &window;
    window.show();
    return application.exec();
}
