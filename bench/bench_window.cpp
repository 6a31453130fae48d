// The window's own cost per press, over a device library that does nothing (null_device.cpp): what the
// handlers and Qt add on top of the device calls.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtGlobal>
#include <memory>

#include "unit1.h"

namespace {

// Made in main, after the QApplication and destroyed before it.
TForm1* g_form = nullptr;

TForm1& window() {
    return *g_form;
}

bool allBoxes(const TForm1& form, bool checked) {
    for (const QCheckBox* box : {form.GP0CheckBox, form.GP1CheckBox, form.GP2CheckBox, form.GP3CheckBox,
                                 form.GP4CheckBox, form.GP5CheckBox, form.GP6CheckBox, form.GP7CheckBox}) {
        if (box->isChecked() != checked) {
            return false;
        }
    }
    return true;
}

// "Configure and Connect" on the window's defaults, pressed through the button as the window wires it.
void BM_Button1Click(benchmark::State& state) {
    TForm1& form = window();
    form.StatusPanel->setText(QStringLiteral("Not Connected"));
    for (auto _ : state) {
        form.Button1->click();
    }
    if (form.StatusPanel->text() != QStringLiteral("Connected")) {
        state.SkipWithError("the press did not reach ConfigureMCP2200");
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_Button1Click)->Unit(benchmark::kMicrosecond);

// "All pin ON" from all eight boxes clear: eight state changes, eight SetPin calls. The boxes are
// cleared again outside the timed part.
void BM_AllOnButtonClick(benchmark::State& state) {
    TForm1& form = window();
    for (auto _ : state) {
        state.PauseTiming();
        form.AllOffButton->click();
        state.ResumeTiming();
        form.AllOnButton->click();
    }
    if (!allBoxes(form, true)) {
        state.SkipWithError("the press did not check every pin box");
    }
    form.AllOffButton->click();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_AllOnButtonClick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A benchmark, not the program: it needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    auto form = std::make_unique<TForm1>();
    g_form = form.get();
    Form1 = g_form;
    form->show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Form1 = nullptr;
    g_form = nullptr;
    return 0;
}
