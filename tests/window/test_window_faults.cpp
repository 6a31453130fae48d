// The real window over a simulated chip that misbehaves: pulled out, stalled, answering nonsense. A press
// of "Configure and Connect" must then say "Not Connected" within the second, show no box and change no
// control; once the chip is well again the next press configures it.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <chrono>
#include <optional>

#include "simchip.h"
#include "window_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using simchip::Fault;

// Two configurations as the window's controls hold them, and as the chip must then hold them.
struct Settings {
    const char* ioMap;  // bit 7 first
    const char* baud;
    int rxLed;
    int txLed;
    int flow;
    simchip::Config chip;
};

const Settings kFirst{"10100101",
                      "19200",
                      2,
                      3,
                      1,  // TOGGLE, BLINK SLOW, /RTS /CTS
                      {.ioMap = 0xA5, .altPins = 0x0C, .altOptions = 0x80 | 0x20 | 0x01, .divisor = 624}};
const Settings kSecond{"11111110",
                       "115200",
                       1,
                       0,
                       0,  // ON, OFF, None
                       {.ioMap = 0xFE, .altPins = 0x08, .altOptions = 0x00, .divisor = 103}};

struct FaultCase {
    const char* name;
    void (*fault)(simchip::Chip&);
    void (*recover)(simchip::Chip&);
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

void clearFault(simchip::Chip& chip) {
    chip.clearFault();
}

void replug(simchip::Chip& chip) {
    chip.replug();
}

const FaultCase kFaults[] = {
    {"Unplugged", [](simchip::Chip& c) { c.unplug(); }, replug},
    {"Stalled", [](simchip::Chip& c) { c.inject(Fault::NoReply); }, clearFault},
    {"AnsweringGarbage", [](simchip::Chip& c) { c.inject(Fault::GarbageReply); }, clearFault},
    {"AnsweringShort", [](simchip::Chip& c) { c.inject(Fault::ShortReply); }, clearFault},
    {"BrokenEndpoint", [](simchip::Chip& c) { c.inject(Fault::WriteError); }, clearFault},
    {"Absent", [](simchip::Chip& c) { c.inject(Fault::Absent); }, clearFault},
    // The kept handle goes stale and opening afresh is refused, as without the udev rule.
    {"ReplugRefused",
     [](simchip::Chip& c) {
         c.inject(Fault::RefuseOpen);
         c.unplug();
         c.replug();
     },
     clearFault},
    // Takes the CONFIGURE, then drops off the bus before it can confirm it.
    {"UnpluggedMidway", [](simchip::Chip& c) { c.unplugAfter(1); }, replug},
};

class WindowFaults : public WindowTest, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void SetUp() override {
        InitMCP2200(0x04D8, 0x00DF);  // the library's selection outlives any one window
        chip.emplace(simchip::Builder{}.plug());
        WindowTest::SetUp();
    }

    void TearDown() override {
        WindowTest::TearDown();
        chip.reset();
    }

    void enter(const Settings& s) {
        QLineEdit* const edits[] = {form->IOMap7Edit, form->IOMap6Edit, form->IOMap5Edit, form->IOMap4Edit,
                                    form->IOMap3Edit, form->IOMap2Edit, form->IOMap1Edit, form->IOMap0Edit};
        for (int i = 0; i < 8; ++i) {
            edits[i]->setText(QString(QChar::fromLatin1(s.ioMap[i])));
        }
        form->BaudRateEdit->setText(s.baud);
        form->RxLEDModeCombo->setCurrentIndex(s.rxLed);
        form->TxLEDModeCombo->setCurrentIndex(s.txLed);
        form->FlowControlCombo->setCurrentIndex(s.flow);
    }

    // Every control the user can set, by name.
    QStringList controls() const {
        QStringList state;
        for (const QLineEdit* e : form->findChildren<QLineEdit*>()) {
            state << e->objectName() + "=" + e->text();
        }
        for (const QComboBox* c : form->findChildren<QComboBox*>()) {
            state << c->objectName() + "=" + QString::number(c->currentIndex());
        }
        for (const QCheckBox* b : form->findChildren<QCheckBox*>()) {
            state << b->objectName() + (b->isChecked() ? "=on" : "=off");
        }
        return state;
    }

    simchip::Chip& theChip() { return **chip; }

    std::optional<simchip::Attached> chip;
};

TEST_P(WindowFaults, NotConnectedWithinTheSecondAndConnectedOnceWellAgain) {
    enter(kFirst);
    ASSERT_TRUE(pressConfigure().empty());
    ASSERT_EQ(status(), QStringLiteral("Connected"));
    ASSERT_EQ(theChip().state().config, kFirst.chip);
    QTest::mouseClick(form->GP2CheckBox, Qt::LeftButton);
    ASSERT_EQ(theChip().state().latch, 0x04);

    enter(kSecond);
    GetParam().fault(theChip());
    const QStringList before = controls();
    const auto start = Clock::now();
    const std::vector<SeenBox> boxes = pressConfigure();
    const auto took = Clock::now() - start;

    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(boxes.empty()) << "a device failure is told in the status bar only";
    EXPECT_EQ(status(), QStringLiteral("Not Connected"));
    EXPECT_EQ(controls(), before);

    GetParam().recover(theChip());
    EXPECT_TRUE(pressConfigure().empty());
    EXPECT_EQ(status(), QStringLiteral("Connected"));
    EXPECT_EQ(theChip().state().config, kSecond.chip);
    EXPECT_EQ(theChip().state().latch, 0x00) << "the port was written with 0";
    EXPECT_TRUE(form->GP2CheckBox->isChecked()) << "the press leaves the pin boxes alone";
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
