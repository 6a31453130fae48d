// Gathers the benchmark runs (Google Benchmark JSON) and the start-up run into one table on standard
// output and one JSON file. Exits non-zero when a device call's traffic is off its floor or a benchmark
// failed; the timing ratios are shown against their 10% margin but, being noisy, do not fail the run.
//
// usage: bench_report --device FILE --window FILE --startup FILE --out FILE
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr double kRatioMargin = 1.10;

struct Traffic {
    double opens, written, read, timeouts;
};

struct DeviceCall {
    const char* benchmark;
    const char* label;
    Traffic floor;
};

// Steady use: the device is already open, so a call opens nothing.
const DeviceCall kDeviceCalls[] = {
    {"BM_SetPin", "SetPin", {0, 1, 0, 0}},
    {"BM_ClearPin", "ClearPin", {0, 1, 0, 0}},
    {"BM_WritePort", "WritePort", {0, 1, 0, 0}},
    {"BM_InitMCP2200", "InitMCP2200", {0, 0, 0, 0}},
    {"BM_ConfigureMCP2200", "ConfigureMCP2200", {0, 2, 1, 0}},
    {"BM_SetPinSession", "1,000 SetPin after InitMCP2200", {1, 1000, 0, 0}},
};

struct Row {
    QString measure, value, floor, verdict;
};

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

[[noreturn]] void die(const QString& what) {
    std::fprintf(stderr, "bench_report: %s\n", qPrintable(what));
    std::exit(1);
}

QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        die("cannot read " + path);
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        die(path + ": " + error.errorString());
    }
    return document.object();
}

// The benchmarks of one run by name; a benchmark that stopped with an error is a failure of the bench.
std::map<QString, QJsonObject> benchmarks(const QJsonObject& run, bool& failed) {
    std::map<QString, QJsonObject> byName;
    for (const QJsonValue& entry : run.value("benchmarks").toArray()) {
        const QJsonObject benchmark = entry.toObject();
        if (benchmark.value("error_occurred").toBool()) {
            std::fprintf(stderr, "bench_report: %s failed: %s\n",
                         qPrintable(benchmark.value("name").toString()),
                         qPrintable(benchmark.value("error_message").toString()));
            failed = true;
        }
        byName[benchmark.value("name").toString()] = benchmark;
    }
    return byName;
}

QJsonObject find(const std::map<QString, QJsonObject>& byName, const QString& name) {
    const auto found = byName.find(name);
    if (found == byName.end()) {
        die("no result for " + name);
    }
    return found->second;
}

double nanoseconds(const QJsonObject& benchmark) {
    static const std::map<QString, double> scale{{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    return benchmark.value("cpu_time").toDouble() * scale.at(benchmark.value("time_unit").toString("ns"));
}

QString duration(double ns) {
    if (ns < 1e3) {
        return QString::number(ns, 'f', 0) + " ns";
    }
    if (ns < 1e6) {
        return QString::number(ns / 1e3, 'f', 2) + " µs";
    }
    return QString::number(ns / 1e6, 'f', 2) + " ms";
}

QString counts(const Traffic& t) {
    const auto n = [](double v) { return QString::number(v, 'g', 6); };
    return n(t.opens) + " / " + n(t.written) + " / " + n(t.read) + " / " + n(t.timeouts);
}

bool same(double a, double b) {
    return std::fabs(a - b) < 1e-9;
}

QString ratioVerdict(double ratio) {
    return ratio <= kRatioMargin ? QStringLiteral("within 10%") : QStringLiteral("ABOVE: more than 10% over");
}

void printTable(const std::vector<Row>& rows) {
    const std::vector<QString> heads{"measure", "value", "floor", "verdict"};
    std::vector<qsizetype> widths;
    for (const QString& head : heads) {
        widths.push_back(head.size());
    }
    for (const Row& row : rows) {
        const QString* cells[] = {&row.measure, &row.value, &row.floor, &row.verdict};
        for (std::size_t c = 0; c < 4; ++c) {
            widths[c] = std::max(widths[c], cells[c]->size());
        }
    }
    const auto line = [&](const QString& a, const QString& b, const QString& c, const QString& d) {
        out() << a.leftJustified(widths[0]) << "  " << b.rightJustified(widths[1]) << "  "
              << c.rightJustified(widths[2]) << "  " << d << "\n";
    };
    line(heads[0], heads[1], heads[2], heads[3]);
    line(QString(widths[0], '-'), QString(widths[1], '-'), QString(widths[2], '-'), QString(widths[3], '-'));
    for (const Row& row : rows) {
        line(row.measure, row.value, row.floor, row.verdict);
    }
    out().flush();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::map<QString, QString> paths;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        paths[arguments[i]] = arguments[i + 1];
    }
    for (const char* key : {"--device", "--window", "--startup", "--out"}) {
        if (paths.count(key) == 0) {
            die("usage: bench_report --device FILE --window FILE --startup FILE --out FILE");
        }
    }

    bool failed = false;
    const auto device = benchmarks(readJson(paths["--device"]), failed);
    const auto window = benchmarks(readJson(paths["--window"]), failed);
    const QJsonObject startup = readJson(paths["--startup"]);

    std::vector<Row> rows;
    QJsonObject deviceJson;
    bool offFloor = false;
    for (const DeviceCall& call : kDeviceCalls) {
        const QJsonObject b = find(device, call.benchmark);
        const Traffic seen{b.value("opens").toDouble(), b.value("reports_written").toDouble(),
                           b.value("reports_read").toDouble(), b.value("read_timeouts").toDouble()};
        const bool atFloor = same(seen.opens, call.floor.opens) && same(seen.written, call.floor.written) &&
                             same(seen.read, call.floor.read) && same(seen.timeouts, call.floor.timeouts);
        offFloor = offFloor || !atFloor;
        const QString label = QString::fromUtf8(call.label);
        rows.push_back({label + ": CPU time", duration(nanoseconds(b)), "", ""});
        rows.push_back({label + ": opens / reports written / read / timeouts", counts(seen),
                        counts(call.floor), atFloor ? "at floor" : "OFF FLOOR"});
        deviceJson[label] = QJsonObject{
            {"cpu_ns", nanoseconds(b)},
            {"iterations", b.value("iterations")},
            {"opens", seen.opens},
            {"reports_written", seen.written},
            {"reports_read", seen.read},
            {"read_timeouts", seen.timeouts},
            {"floor", QJsonObject{{"opens", call.floor.opens},
                                  {"reports_written", call.floor.written},
                                  {"reports_read", call.floor.read},
                                  {"read_timeouts", call.floor.timeouts}}},
            {"at_floor", atFloor},
            {"per", call.floor.written == 1000 ? "1,000 calls" : "call"},
        };
    }

    const double button1 = nanoseconds(find(window, "BM_Button1Click"));
    const double allOn = nanoseconds(find(window, "BM_AllOnButtonClick"));
    rows.push_back({"Button1Click on defaults, null device, per press", duration(button1), "", ""});
    rows.push_back({"AllOnButtonClick from all clear, null device, per press", duration(allOn), "", ""});

    const QJsonObject kelvaro = startup.value("kelvaro").toObject();
    const QJsonObject bare = startup.value("bare").toObject();
    const QString runs = QString::number(startup.value("runs").toInt());
    const double startupRatio = startup.value("startup_ratio").toDouble();
    const double rssRatio = startup.value("peak_rss_ratio").toDouble();
    const auto ms = [](const QJsonObject& p) {
        return QString::number(p.value("median_startup_ms").toDouble(), 'f', 1) + " ms";
    };
    const auto mib = [](const QJsonObject& p) {
        return QString::number(p.value("median_peak_rss_kib").toDouble() / 1024, 'f', 1) + " MiB";
    };
    rows.push_back({"Start-up to first frame, Kelvaro, median of " + runs, ms(kelvaro), "", ""});
    rows.push_back({"Start-up to first frame, bare window, median of " + runs, ms(bare), "", ""});
    rows.push_back({"Start-up ratio Kelvaro / bare", QString::number(startupRatio, 'f', 3), "<= 1.100",
                    ratioVerdict(startupRatio)});
    rows.push_back({"Peak RSS, Kelvaro, median of " + runs, mib(kelvaro), "", ""});
    rows.push_back({"Peak RSS, bare window, median of " + runs, mib(bare), "", ""});
    rows.push_back({"Peak RSS ratio Kelvaro / bare", QString::number(rssRatio, 'f', 3), "<= 1.100",
                    ratioVerdict(rssRatio)});

    out() << "Kelvaro bench: Release build, shipped device library over the simulated chip, offscreen platform\n";
    printTable(rows);
    out() << "Device-call CPU times are over the simulated chip and include its own model of the chip.\n";

    QJsonArray table;
    for (const Row& row : rows) {
        table.append(QJsonObject{
            {"measure", row.measure}, {"value", row.value}, {"floor", row.floor}, {"verdict", row.verdict}});
    }
    const QJsonObject results{
        {"build", "Release"},
        {"device_library",
         "shipped (SimpleIO::SimpleIO) over the simulated chip's stand-in libhidapi-hidraw.so.0"},
        {"device_calls", deviceJson},
        {"window_per_press_us",
         QJsonObject{{"Button1Click", button1 / 1e3}, {"AllOnButtonClick", allOn / 1e3}}},
        {"startup", startup},
        {"table", table},
    };
    const QString outPath = paths["--out"];
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    QFile file(outPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(results).toJson()) < 0) {
        die("cannot write " + outPath);
    }
    out() << "written to " << QFileInfo(outPath).absoluteFilePath() << "\n";

    if (offFloor) {
        std::fprintf(stderr, "bench_report: a device call's traffic is off its floor\n");
    }
    return failed || offFloor ? 1 : 0;
}
