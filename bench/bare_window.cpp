// The floor for Kelvaro's start-up and memory: a Qt main window of the same size with nothing in it,
// started the same way.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setFixedSize(552, 551);
    window.show();
    return application.exec();
}
