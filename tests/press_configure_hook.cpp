// Preloaded (LD_PRELOAD) into the real program by the start-up tests: once the main window is shown,
// presses "Configure and Connect", writes the status text to standard error and quits. The shipped
// program carries no such hook.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

class PressOnShow : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (done_ || event->type() != QEvent::Show || window == nullptr || !window->isWindow() ||
            window->objectName() != QStringLiteral("TForm1")) {
            return false;
        }
        done_ = true;
        QTimer::singleShot(0, window, [window] {
            if (auto* button = window->findChild<QPushButton*>(QStringLiteral("Button1"))) {
                button->click();
            }
            const auto* status = window->findChild<QLabel*>(QStringLiteral("StatusPanel"));
            std::fprintf(stderr, "status=%s\n", status != nullptr ? qPrintable(status->text()) : "(none)");
            QCoreApplication::quit();
        });
        return false;
    }

  private:
    bool done_ = false;
};

void installHook() {
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new PressOnShow(app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installHook)
