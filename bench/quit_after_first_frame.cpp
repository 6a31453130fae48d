// Preloaded (LD_PRELOAD) into a Qt program under the bench: when the program's first top-level window
// has been exposed and painted, writes the monotonic clock and the window's size to the descriptor named
// by KELVARO_BENCH_FRAME_FD (standard output when unset) and quits the program. The shipped program
// carries no such hook; the bench applies the same one to every program it compares.
//
// With KELVARO_BENCH_FRAME_IMAGE naming a file, it also saves that first frame, as painted into the
// window's backing store, as a PNG there, after the clock is read; the timed starts leave it unset.
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "preload_hook.h"

namespace {

int frameFd() {
    const char* named = std::getenv("KELVARO_BENCH_FRAME_FD");
    return named != nullptr ? std::atoi(named) : STDOUT_FILENO;
}

class FirstFrame : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (done_) {
            return false;
        }
        if (event->type() == QEvent::Paint) {
            ++paints_;
            return false;
        }
        if (event->type() != QEvent::Expose || delivering_) {
            return false;
        }
        auto* window = qobject_cast<QWindow*>(watched);
        if (window == nullptr || window->parent() != nullptr) {
            return false;
        }
        // Delivered here rather than after the filter, so that the painting it triggers is over when
        // the clock is read.
        const int paintsBefore = paints_;
        delivering_ = true;
        watched->event(event);
        delivering_ = false;
        if (window->isExposed() && paints_ > paintsBefore) {
            done_ = true;
            report(*window);
            saveFrame(*window);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        }
        return true;
    }

  private:
    static long long nanoseconds(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    }

    // The CPU time is every thread's, from the process's start.
    static void report(const QWindow& window) {
        const long long frame = nanoseconds(CLOCK_MONOTONIC);
        const long long cpu = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
        char line[128];
        const int length = std::snprintf(line, sizeof line, "frame_ns=%lld size=%dx%d cpu_ns=%lld\n", frame,
                                         window.width(), window.height(), cpu);
        if (length > 0 && write(frameFd(), line, static_cast<std::size_t>(length)) != length) {
            std::perror("quit_after_first_frame: write");
        }
    }

    // What the window's backing store holds now, not a fresh rendering: the frame that was shown.
    static void saveFrame(QWindow& window) {
        const char* path = std::getenv("KELVARO_BENCH_FRAME_IMAGE");
        if (path == nullptr || *path == '\0') {
            return;
        }
        const QImage frame = window.screen()->grabWindow(window.winId()).toImage();
        if (frame.isNull() || !frame.save(QString::fromLocal8Bit(path), "PNG")) {
            std::fprintf(stderr, "quit_after_first_frame: cannot save the first frame to %s\n", path);
        }
    }

    int paints_ = 0;
    bool delivering_ = false;
    bool done_ = false;
};

}  // namespace

KELVARO_PRELOAD_HOOK(FirstFrame)
