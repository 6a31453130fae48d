// Compares Kelvaro's first frame with the hand-written copy's, pixel by pixel, so that the start-up
// comparison is known to be between two programs that draw the same window. Writes the verdict as JSON
// and, when they differ, an image of Kelvaro's frame with every differing pixel in magenta.
//
// usage: same_frame --kelvaro PNG --copy PNG --out FILE [--diff PNG]
#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void die(const QString& what) {
    std::fprintf(stderr, "same_frame: %s\n", qPrintable(what));
    std::exit(1);
}

QImage load(const QString& path) {
    QImage image(path);
    if (image.isNull()) {
        die("cannot read " + path);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A frame of one colour means the grab caught nothing, and two such frames would compare equal.
bool drawsSomething(const QImage& frame) {
    const QRgb first = frame.pixel(0, 0);
    for (int y = 0; y < frame.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            if (line[x] != first) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // No window is shown, and PNG is built into Qt's image code, so no GUI application is needed.
    std::string kelvaroPath, copyPath, outPath, diffPath;
    CLI::App app{"Kelvaro's first frame against the hand-written copy's, pixel by pixel"};
    app.add_option("--kelvaro", kelvaroPath, "Kelvaro's first frame (PNG)")->required();
    app.add_option("--copy", copyPath, "The copy's first frame (PNG)")->required();
    app.add_option("--out", outPath, "The JSON file to write")->required();
    app.add_option("--diff", diffPath, "Where to save Kelvaro's frame with the differences marked");
    CLI11_PARSE(app, argc, argv);
    QCoreApplication application(argc, argv);

    const QImage kelvaro = load(QString::fromStdString(kelvaroPath));
    const QImage copy = load(QString::fromStdString(copyPath));
    if (!drawsSomething(kelvaro)) {
        die(QString::fromStdString(kelvaroPath) + " is blank: the first frame was not captured");
    }

    qint64 differing = 0;
    QRect box;
    QImage diff = kelvaro;
    const bool sameSize = kelvaro.size() == copy.size();
    if (sameSize) {
        for (int y = 0; y < kelvaro.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(kelvaro.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(copy.constScanLine(y));
            auto* marked = reinterpret_cast<QRgb*>(diff.scanLine(y));
            for (int x = 0; x < kelvaro.width(); ++x) {
                if (a[x] != b[x]) {
                    ++differing;
                    box |= QRect(x, y, 1, 1);
                    marked[x] = qRgb(255, 0, 255);
                }
            }
        }
    }
    const bool identical = sameSize && differing == 0;
    if (!identical && !diffPath.empty()) {
        diff.save(QString::fromStdString(diffPath), "PNG");
    }

    const auto size = [](const QImage& image) {
        return QString::number(image.width()) + "x" + QString::number(image.height());
    };
    const QJsonObject result{
        {"identical", identical},
        {"kelvaro_size", size(kelvaro)},
        {"copy_size", size(copy)},
        {"differing_pixels", sameSize ? QJsonValue(differing) : QJsonValue()},
        {"differing_box",
         box.isNull() ? QJsonValue() : QJsonValue(QJsonArray{box.x(), box.y(), box.width(), box.height()})},
    };
    QFile out(QString::fromStdString(outPath));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(QJsonDocument(result).toJson()) < 0) {
        die("cannot write " + QString::fromStdString(outPath));
    }
    std::printf("same_frame: %s\n", identical ? "the copy draws Kelvaro's first frame, pixel for pixel"
                                              : "the copy's first frame differs from Kelvaro's");
    return 0;
}
