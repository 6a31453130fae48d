// Gathers the benchmark runs (Google Benchmark JSON), the start-up run and the first-frame comparison
// into one table on standard output and one JSON file.
//
// Start-up and peak memory are judged against the hand-written copy of the window: Kelvaro's median over
// the copy's, with the 95% interval that this machine's noise gives the ratio. A target row is ABOVE
// only when the whole interval is above its target; when the interval spans the target the row says so
// and does not fail. The empty window's rows are for information and have no target.
//
// Exits non-zero when a benchmark failed, a device call's traffic is off its floor, the copy does not
// draw Kelvaro's first frame (the yardstick would not be Kelvaro's window), or a target row is ABOVE.
//
// The device calls on the chip that keeps USB time are judged against their floor, a frame for each
// report: 1,000 SetPin calls within 5% of it, at no more than 1.5 times the CPU per call of a bare hand-off
// of the same reports to a writing thread by condition variable, measured in the same run (a design that
// bounds a blocking write hands each report to a thread of its own, and cannot cost less); and SetPin on
// the instant bus within the same 1.5 times that hand-off. A miss there is ABOVE too.
//
// usage: bench_report --device FILE --window FILE --startup FILE --frames FILE --out FILE
#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Kelvaro over the hand-written copy of its window.
constexpr double kStartupTarget = 1.03;
constexpr double kPeakRssTarget = 1.02;
// 1,000 SetPin calls on the USB-time chip: wall time over the floor, and CPU per call over the bare
// hand-off's.
constexpr double kUsbSetPinsTarget = 1.05;
constexpr double kUsbCpuOverHandOffTarget = 1.5;
// SetPin on the instant bus: CPU per call over the bare hand-off's, as on the USB-time chip (a fixed
// figure would be below what one thread wake-up costs on some machines).
constexpr double kInstantCpuOverHandOffTarget = 1.5;

// The calls on the USB-time chip, and the stand-in alone for comparison; only the first has targets.
struct UsbCall {
    const char* benchmark;
    const char* label;
    const char* per;  // what one iteration is
    bool targets;
};

const UsbCall kUsbCalls[] = {
    {"BM_UsbSetPin1000", "1,000 SetPin from one thread", "call", true},
    {"BM_UsbHidWrite1000", "1,000 reports by hid_write, the simulated chip alone", "report", false},
    {"BM_UsbHandOff1000", "1,000 reports handed to a writing thread by condition variable, no library",
     "report", false},
    {"BM_UsbAllPinOn", "All pin ON (eight SetPin)", "press", false},
    {"BM_UsbConfigureAndConnect", "Configure and Connect (InitMCP2200, ConfigureMCP2200, WritePort)", "press",
     false},
};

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
    {"BM_HidWrite", "hid_write of one report, the simulated chip alone", {0, 1, 0, 0}},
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
    // Google Benchmark writes NaN, which JSON has not, for the spread of a counter that is 0 in every
    // repetition; no figure here is read from one.
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QRegularExpression(QStringLiteral(R"(:\s*-?NaN\b)")), QStringLiteral(": null"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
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
        // By the function's name, without the options Google Benchmark appends ("/process_time"); an
        // aggregate of repetitions by that name and its own ("_median").
        QString name = benchmark.value("name").toString().section('/', 0, 0);
        if (benchmark.value("run_type").toString() == "aggregate")
            name += "_" + benchmark.value("aggregate_name").toString();
        byName[name] = benchmark;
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

// A benchmark's time per iteration in nanoseconds: "cpu_time" or "real_time".
double nanoseconds(const QJsonObject& benchmark, const char* which = "cpu_time") {
    static const std::map<QString, double> scale{{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    return benchmark.value(which).toDouble() * scale.at(benchmark.value("time_unit").toString("ns"));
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

struct Ratio {
    double value, low, high;
};

Ratio ratio(const QJsonObject& object) {
    return {object.value("ratio").toDouble(), object.value("low_95").toDouble(),
            object.value("high_95").toDouble()};
}

QString ratioText(const Ratio& r) {
    return QString::number(r.value, 'f', 3) + " (95%: " + QString::number(r.low, 'f', 3) + "–" +
           QString::number(r.high, 'f', 3) + ")";
}

// Only an interval wholly above the target is a miss: noise alone does not fail the bench.
QString targetVerdict(const Ratio& r, double target, bool& above) {
    const QString percent = QString::number(std::lround((target - 1) * 100)) + "%";
    if (r.low > target) {
        above = true;
        return "ABOVE: more than " + percent + " over";
    }
    if (r.high <= target) {
        return "within " + percent;
    }
    return (r.value <= target ? "within " : "over ") + percent +
           " by the median, but the interval spans it (more BENCH_RUNS narrow it)";
}

void printTable(const std::vector<Row>& rows) {
    const std::vector<QString> heads{"measure", "value", "floor / target", "verdict"};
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
    std::map<QString, std::string> paths{
        {"--device", ""}, {"--window", ""}, {"--startup", ""}, {"--frames", ""}, {"--out", ""}};
    CLI::App app{"Gathers the bench's results into one table and one JSON file"};
    app.add_option("--device", paths["--device"], "bench_device's JSON")->required();
    app.add_option("--window", paths["--window"], "bench_window's JSON")->required();
    app.add_option("--startup", paths["--startup"], "bench_startup's JSON")->required();
    app.add_option("--frames", paths["--frames"], "same_frame's JSON")->required();
    app.add_option("--out", paths["--out"], "The JSON file to write")->required();
    CLI11_PARSE(app, argc, argv);
    QCoreApplication application(argc, argv);
    const auto path = [&](const char* option) { return QString::fromStdString(paths[option]); };

    bool failed = false;
    const auto device = benchmarks(readJson(path("--device")), failed);
    const auto window = benchmarks(readJson(path("--window")), failed);
    const QJsonObject startup = readJson(path("--startup"));
    const QJsonObject frames = readJson(path("--frames"));

    // The bare hand-off of a report to a writing thread, the yardstick of a call's CPU: the median of its
    // repetitions on the USB-time chip.
    const QJsonObject handOff = find(device, "BM_UsbHandOff1000_median");
    const double handOffCpuNs = nanoseconds(handOff) / handOff.value("calls").toDouble();

    std::vector<Row> rows;
    QJsonObject deviceJson;
    bool offFloor = false;
    bool aboveTarget = false;
    for (const DeviceCall& call : kDeviceCalls) {
        const QJsonObject b = find(device, call.benchmark);
        const Traffic seen{b.value("opens").toDouble(), b.value("reports_written").toDouble(),
                           b.value("reports_read").toDouble(), b.value("read_timeouts").toDouble()};
        const bool atFloor = same(seen.opens, call.floor.opens) && same(seen.written, call.floor.written) &&
                             same(seen.read, call.floor.read) && same(seen.timeouts, call.floor.timeouts);
        offFloor = offFloor || !atFloor;
        const QString label = QString::fromUtf8(call.label);
        if (QString(call.benchmark) == "BM_SetPin") {
            const double overHandOff = nanoseconds(b) / handOffCpuNs;
            const bool met = overHandOff <= kInstantCpuOverHandOffTarget;
            aboveTarget = aboveTarget || !met;
            rows.push_back({label + ": CPU time, instant bus", duration(nanoseconds(b)),
                            "<= " + QString::number(kInstantCpuOverHandOffTarget, 'f', 1) + " x " +
                                duration(handOffCpuNs) + " (hand-off)",
                            QString::number(overHandOff, 'f', 2) + " x hand-off" + (met ? ", met" : ", ABOVE")});
        } else {
            rows.push_back({label + ": CPU time", duration(nanoseconds(b)), "", ""});
        }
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

    // On the chip that keeps USB time: the median of the repetitions.
    QJsonObject usbJson;
    for (const UsbCall& call : kUsbCalls) {
        const QJsonObject b = find(device, QString(call.benchmark) + "_median");
        const double wallNs = nanoseconds(b, "real_time");
        const double floorNs = b.value("floor_ms").toDouble() * 1e6;
        const double calls = b.value("calls").toDouble();
        const double cpuPerCallNs = nanoseconds(b) / calls;
        const double overFloor = wallNs / floorNs;
        const QString label = QString::fromUtf8(call.label) + ", USB time";
        const QString reports = QString::number(b.value("reports_written").toDouble(), 'g', 6) +
                                " written, " + QString::number(b.value("reports_read").toDouble(), 'g', 6) +
                                " read";
        QString wallVerdict = QString::number(overFloor, 'f', 3) + " x floor";
        QString cpuVerdict;
        QString cpuTarget;
        if (call.targets) {
            const bool wallMet = overFloor <= kUsbSetPinsTarget;
            const double overHandOff = cpuPerCallNs / handOffCpuNs;
            const bool cpuMet = overHandOff <= kUsbCpuOverHandOffTarget;
            aboveTarget = aboveTarget || !wallMet || !cpuMet;
            wallVerdict += wallMet ? ", within 5%" : ", ABOVE: more than 5% over";
            cpuTarget = "<= " + QString::number(kUsbCpuOverHandOffTarget, 'f', 1) + " x " +
                        duration(handOffCpuNs) + " (hand-off)";
            cpuVerdict = QString::number(overHandOff, 'f', 2) + " x hand-off" +
                         (cpuMet ? ", met" : ", ABOVE");
        }
        rows.push_back(
            {label + ": wall time", duration(wallNs), duration(floorNs) + " (" + reports + ")", wallVerdict});
        // A press is one iteration; a call or a report, one of its many.
        const double cpuPerNs = QString(call.per) == "press" ? nanoseconds(b) : cpuPerCallNs;
        rows.push_back({label + ": CPU per " + call.per, duration(cpuPerNs), cpuTarget, cpuVerdict});
        usbJson[QString::fromUtf8(call.label)] = QJsonObject{
            {"wall_ns", wallNs},
            {"floor_ns", floorNs},
            {"over_floor", overFloor},
            {"cpu_ns_per_iteration", nanoseconds(b)},
            {"cpu_ns_per_call", cpuPerCallNs},
            {"calls_per_iteration", calls},
            {"reports_written", b.value("reports_written")},
            {"reports_read", b.value("reports_read")},
            {"read_timeouts", b.value("read_timeouts")},
            {"repetitions", "median of 5"},
        };
    }

    const double button1 = nanoseconds(find(window, "BM_Button1Click"));
    const double allOn = nanoseconds(find(window, "BM_AllOnButtonClick"));
    rows.push_back({"Button1Click on defaults, null device, per press", duration(button1), "", ""});
    rows.push_back({"AllOnButtonClick from all clear, null device, per press", duration(allOn), "", ""});

    const QString runs = QString::number(startup.value("runs").toInt());
    // "median unit (min–max)" of one measure of one program.
    const auto spread = [](const QJsonObject& p, const QString& key, double scale, int decimals,
                           const QString& unit) {
        const auto value = [&](const QString& prefix) {
            return QString::number(p.value(prefix + key).toDouble() / scale, 'f', decimals);
        };
        return value("median_") + " " + unit + " (" + value("min_") + "–" + value("max_") + ")";
    };
    const auto ms = [&](const QJsonObject& p) { return spread(p, "startup_ms", 1, 1, "ms"); };
    const auto mib = [&](const QJsonObject& p) { return spread(p, "peak_rss_kib", 1024, 2, "MiB"); };
    const QJsonObject kelvaro = startup.value("kelvaro").toObject();
    const QJsonObject copy = startup.value("copy").toObject();
    const QJsonObject bare = startup.value("bare").toObject();
    const QJsonObject overCopy = startup.value("kelvaro_over_copy").toObject();
    const QJsonObject overBare = startup.value("kelvaro_over_bare").toObject();
    const bool sameFrame = frames.value("identical").toBool();
    const QString frameValue =
        sameFrame ? QStringLiteral("identical")
        : frames.value("differing_pixels").isDouble()
            ? QString::number(frames.value("differing_pixels").toInteger()) + " pixels differ"
            : "sizes differ: " + frames.value("copy_size").toString() + " against " +
                  frames.value("kelvaro_size").toString();
    rows.push_back({"First frame, copy against Kelvaro, pixel for pixel", frameValue, "identical",
                    sameFrame ? "same window" : "DIFFERENT: the copy is no yardstick"});

    const QString of = ", median (min–max) of " + runs;
    rows.push_back({"Start-up to first frame, Kelvaro" + of, ms(kelvaro), "", ""});
    rows.push_back({"Start-up to first frame, hand-written copy" + of, ms(copy), "", ""});
    const Ratio startupRatio = ratio(overCopy.value("startup").toObject());
    rows.push_back({"Start-up, Kelvaro / copy", ratioText(startupRatio),
                    "<= " + QString::number(kStartupTarget, 'f', 3),
                    targetVerdict(startupRatio, kStartupTarget, aboveTarget)});
    rows.push_back({"Peak RSS, Kelvaro" + of, mib(kelvaro), "", ""});
    rows.push_back({"Peak RSS, hand-written copy" + of, mib(copy), "", ""});
    const Ratio rssRatio = ratio(overCopy.value("peak_rss").toObject());
    rows.push_back({"Peak RSS, Kelvaro / copy", ratioText(rssRatio),
                    "<= " + QString::number(kPeakRssTarget, 'f', 3),
                    targetVerdict(rssRatio, kPeakRssTarget, aboveTarget)});

    rows.push_back({"Start-up to first frame, empty window (information)" + of, ms(bare), "", ""});
    rows.push_back({"Start-up, Kelvaro / empty window (information)",
                    ratioText(ratio(overBare.value("startup").toObject())), "", ""});
    rows.push_back({"Peak RSS, empty window (information)" + of, mib(bare), "", ""});
    rows.push_back({"Peak RSS, Kelvaro / empty window (information)",
                    ratioText(ratio(overBare.value("peak_rss").toObject())), "", ""});

    out() << "Kelvaro bench: Release build, shipped device library over the simulated chip, offscreen "
             "platform\n";
    printTable(rows);
    out()
        << "Device-call CPU times are the whole process's over the simulated chip, its own model of the "
           "chip included.\n"
           "USB time: the chip takes one report per 1 ms frame each way; the floor is a frame per report.\n";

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
        {"device_calls_usb_time", usbJson},
        {"window_per_press_us",
         QJsonObject{{"Button1Click", button1 / 1e3}, {"AllOnButtonClick", allOn / 1e3}}},
        {"startup", startup},
        {"first_frame", frames},
        {"targets", QJsonObject{{"startup_kelvaro_over_copy", kStartupTarget},
                                {"peak_rss_kelvaro_over_copy", kPeakRssTarget},
                                {"usb_1000_setpin_over_floor", kUsbSetPinsTarget},
                                {"usb_setpin_cpu_over_hand_off", kUsbCpuOverHandOffTarget},
                                {"instant_setpin_cpu_over_hand_off", kInstantCpuOverHandOffTarget}}},
        {"table", table},
    };
    const QString outPath = path("--out");
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    QFile file(outPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(results).toJson()) < 0) {
        die("cannot write " + outPath);
    }
    out() << "written to " << QFileInfo(outPath).absoluteFilePath() << "\n";
    out().flush();

    if (offFloor) {
        std::fprintf(stderr, "bench_report: a device call's traffic is off its floor\n");
    }
    if (!sameFrame) {
        std::fprintf(stderr, "bench_report: the hand-written copy does not draw Kelvaro's first frame\n");
    }
    if (aboveTarget) {
        std::fprintf(stderr, "bench_report: a figure is above its target\n");
    }
    return failed || offFloor || !sameFrame || aboveTarget ? 1 : 0;
}
