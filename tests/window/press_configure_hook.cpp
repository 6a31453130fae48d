// Preloaded (LD_PRELOAD) into the real program by the start-up tests: once the main window is shown,
// reports what it sees of the window and the application on standard error, presses "Configure and
// Connect", reports the status text and quits. The shipped program carries no such hook.
#include <QApplication>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "preload_hook.h"

namespace {

const char* direction(Qt::LayoutDirection d) {
    return d == Qt::RightToLeft ? "right-to-left" : "left-to-right";
}

// The name of the style that draws the widget, under any proxy of the program's own.
QString styleName(const QWidget* widget) {
    const QStyle* style = widget->style();
    while (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) {
        style = proxy->baseStyle();
    }
    return style->name();
}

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
        std::fprintf(stderr,
                     "window: title=%s direction=%s style=%s stylesheet=%s platform=%s\n"
                     "application: name=%s display=%s desktop=%s\n",
                     qPrintable(window->windowTitle()), direction(window->layoutDirection()),
                     qPrintable(styleName(window)), qApp->styleSheet().isEmpty() ? "none" : "set",
                     qPrintable(QGuiApplication::platformName()),
                     qPrintable(QCoreApplication::applicationName()),
                     qPrintable(QGuiApplication::applicationDisplayName()),
                     qPrintable(QGuiApplication::desktopFileName()));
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

}  // namespace

KELVARO_PRELOAD_HOOK(PressOnShow)
