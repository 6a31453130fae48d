// A library preloaded (LD_PRELOAD) into a Qt program, to watch or drive it from inside without the
// shipped program carrying any hook: the start-up tests' and the bench's. KELVARO_PRELOAD_HOOK(Filter)
// puts an event filter of type Filter (a QObject made with the application as its parent) on the whole
// application as soon as the QCoreApplication exists, before the program's main builds its window.
#pragma once

#include <QCoreApplication>

namespace kelvaro {

template <typename Filter>
void installApplicationFilter() {
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new Filter(app));
}

}  // namespace kelvaro

#define KELVARO_PRELOAD_HOOK(Filter)                   \
    namespace {                                        \
    void installPreloadHook() {                        \
        ::kelvaro::installApplicationFilter<Filter>(); \
    }                                                  \
    }                                                  \
    Q_COREAPP_STARTUP_FUNCTION(installPreloadHook)
