// Start-up only: the application, its one window, the event loop.
#include <QApplication>

#include "unit1.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    TForm1 window;
    Form1 = &window;
    window.show();
    return application.exec();
}
