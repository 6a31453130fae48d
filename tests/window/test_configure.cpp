// "Configure and Connect": what the fields turn into, in which calls, and what the user is told.
#include "recorded_window.h"

namespace {

using Configure = RecordedWindowTest;
using Calls = RecordedWindowTest::Calls;

// The window's default ids, 04D8 and 00DF, as the record prints them: 0x04D8 is 1240 and 0x00DF is
// 223.
const std::string kInit = "InitMCP2200(1240,223)";
const std::string kWritePort0 = "WritePort(0)";

// Builds the line that the recording device writes for ConfigureMCP2200, so it must keep the same
// argument order and separators. The last three flags are fixed at 0, so a test using it also
// checks that the window passes them as false.
std::string configureCall(unsigned ioMap, std::uint64_t baud, unsigned rx = 0, unsigned tx = 0,
                          bool flow = false) {
    return "ConfigureMCP2200(" + std::to_string(ioMap) + "," + std::to_string(baud) + "," +
           std::to_string(rx) + "," + std::to_string(tx) + "," + (flow ? "1" : "0") + ",0,0,0)";
}

TEST_F(Configure, DefaultsInitConfigureAndWriteZero) {
    const auto boxes = pressConfigure();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(calls(), (Calls{kInit, configureCall(0, 9600), kWritePort0}));
    EXPECT_EQ(status(), QStringLiteral("Connected"));
}

// A window starts out as "Not Connected", so the first failure alone would not show that the
// result was used. The third press, after a success, shows that a failure takes "Connected" back.
TEST_F(Configure, StatusFollowsTheConfigureResult) {
    recording::setConfigureResult(false);
    pressConfigure();
    EXPECT_EQ(status(), QStringLiteral("Not Connected"));
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back(), kWritePort0) << "the port is written whatever the result";

    recording::setConfigureResult(true);
    pressConfigure();
    EXPECT_EQ(status(), QStringLiteral("Connected"));

    recording::setConfigureResult(false);
    pressConfigure();
    EXPECT_EQ(status(), QStringLiteral("Not Connected"));
    // Nothing is reset between the presses, so three presses of three calls each give nine.
    EXPECT_EQ(calls().size(), 9U);
}

struct FieldCase {
    const char* vendor;
    const char* product;
    const char* baud;
    const char* message;  // nullptr: converts
    // The exact calls in order: none when an id is refused, only the init call when the baud rate
    // is.
    Calls expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a failing case, so it has to
// stay in the same namespace as FieldCase.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << "vendor \"" << c.vendor << "\" product \"" << c.product << "\" baud \"" << c.baud << '"';
}

class ConfigureFields : public RecordedWindowTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(ConfigureFields, EachConversionIsGuardedOnItsOwn) {
    // Running each case from both statuses tells "left alone" apart from "set to the value it
    // happened to have".
    const FieldCase& c = GetParam();
    // A status that a failed conversion must leave as it is: first "Connected", then "Not Connected".
    for (const bool before : {true, false}) {
        recording::setConfigureResult(before);
        // Valid text is put back on each pass, because the previous pass left the case's own text
        // in the fields and a bad one would stop this first press before it could set the status.
        form->VendorIDEdit->setText("04D8");
        form->ProductIDEdit->setText("00DF");
        form->BaudRateEdit->setText("9600");
        pressConfigure();
        const QString statusBefore = status();
        // Drops the calls of the preparing press and makes configuring succeed again, so the
        // second press is judged on its own calls.
        recording::reset();

        form->VendorIDEdit->setText(QString::fromUtf8(c.vendor));
        form->ProductIDEdit->setText(QString::fromUtf8(c.product));
        form->BaudRateEdit->setText(QString::fromUtf8(c.baud));
        const auto boxes = pressConfigure();

        EXPECT_EQ(calls(), c.expected);
        if (c.message != nullptr) {
            ASSERT_EQ(boxes.size(), 1U);
            // The messages are compared as whole strings, so any change of wording in the window
            // must be made in the constants below too.
            EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.message));
            EXPECT_EQ(boxes[0].title, QGuiApplication::applicationDisplayName());
            EXPECT_EQ(boxes[0].buttonCount, 1);
            EXPECT_EQ(status(), statusBefore);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }
}

const char* const kVendorBad = "VendorID is non hexadecimal value!";
const char* const kProductBad = "ProductID is non hexadecimal value!";
const char* const kBaudBad = "Baud Rate is non decimal value!";

// The baud text is read as a signed 32-bit number and passed on unsigned: "-1" arrives as
// 4294967295, while "2147483648" is one too large and is refused. "$" marks hexadecimal, so
// "$2580" is 9600, and "%" marks binary. Blanks are accepted before the number but not after it,
// and full-width digits do not count as digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigureFields,
    ::testing::Values(
        // Ids: one to four hexadecimal digits, either case, and nothing else.
        FieldCase{"4d8", "00DF", "9600", nullptr, {kInit, configureCall(0, 9600), kWritePort0}},
        FieldCase{
            "FFFF", "0", "9600", nullptr, {"InitMCP2200(65535,0)", configureCall(0, 9600), kWritePort0}},
        FieldCase{"", "00DF", "9600", kVendorBad, {}}, FieldCase{"4G8", "00DF", "9600", kVendorBad, {}},
        FieldCase{" 4d8", "00DF", "9600", kVendorBad, {}}, FieldCase{"-1", "00DF", "9600", kVendorBad, {}},
        FieldCase{"$4d8", "00DF", "9600", kVendorBad, {}}, FieldCase{"0x12", "00DF", "9600", kVendorBad, {}},
        FieldCase{"04D8", "", "9600", kProductBad, {}}, FieldCase{"04D8", "00DG", "9600", kProductBad, {}},
        FieldCase{"04D8", "+DF", "9600", kProductBad, {}},
        // The vendor id is checked before the product id.
        FieldCase{"", "", "", kVendorBad, {}},
        // The baud rate: blanks before, a sign, base markers; the ids have been handed over already.
        FieldCase{"04D8", "00DF", "  9600", nullptr, {kInit, configureCall(0, 9600), kWritePort0}},
        FieldCase{"04D8", "00DF", "$2580", nullptr, {kInit, configureCall(0, 9600), kWritePort0}},
        FieldCase{"04D8", "00DF", "-1", nullptr, {kInit, configureCall(0, 4294967295ULL), kWritePort0}},
        FieldCase{"04D8", "00DF", "%1", nullptr, {kInit, configureCall(0, 1), kWritePort0}},
        FieldCase{"04D8", "00DF", "9600 ", kBaudBad, {kInit}},
        FieldCase{"04D8", "00DF", "", kBaudBad, {kInit}}, FieldCase{"04D8", "00DF", "96a", kBaudBad, {kInit}},
        FieldCase{"04D8", "00DF", "2147483648", kBaudBad, {kInit}},
        FieldCase{"04D8", "00DF", "９６００", kBaudBad, {kInit}}));

// Any text other than "1" leaves its bit clear without an error. In the row with "x", "2" and the
// look-alikes "l" and "I", the only "1" is in the sixth field, which is bit 2, so the map is 4.
TEST_F(Configure, IoMapSetsABitOnlyForTheTextOne) {
    struct MapCase {
        std::array<const char*, 8> fields;  // bit 7 first
        unsigned ioMap;
    };
    const std::vector<MapCase> cases = {
        {{"1", "0", "0", "0", "0", "0", "0", "1"}, 129}, {{"1", "1", "1", "1", "1", "1", "1", "1"}, 255},
        {{"0", "0", "0", "0", "0", "0", "0", "0"}, 0},   {{"", "", "", "", "", "", "", "1"}, 1},
        {{"x", "2", " ", "", "0", "1", "l", "I"}, 4},    {{"0", "1", "0", "1", "1", "0", "0", "0"}, 88},
    };
    // Same order as MapCase::fields, so index k stands for bit 7 - k.
    // "0","1","0","1","1","0","0","0" sets bits 6, 4 and 3: 64 + 16 + 8 = 88.
    QLineEdit* const edits[8] = {form->IOMap7Edit, form->IOMap6Edit, form->IOMap5Edit, form->IOMap4Edit,
                                 form->IOMap3Edit, form->IOMap2Edit, form->IOMap1Edit, form->IOMap0Edit};
    for (const MapCase& c : cases) {
        for (int k = 0; k < 8; ++k) {
            edits[k]->setText(c.fields[k]);
        }
        recording::reset();
        pressConfigure();
        EXPECT_EQ(calls(), (Calls{kInit, configureCall(c.ioMap, 9600), kWritePort0})) << c.ioMap;
    }
}

TEST_F(Configure, LedAndFlowChoicesPassTheirCodes) {
    // Indexed by the position in the LED lists. Codes and positions part after the second item:
    // position 2 passes 3, so an index handed on unchanged would fail here.
    const unsigned codes[] = {0, 1, 3, 4, 5};
    for (int rx = 0; rx < 5; ++rx) {
        for (int tx = 0; tx < 5; ++tx) {
            for (int flow = 0; flow < 2; ++flow) {
                form->RxLEDModeCombo->setCurrentIndex(rx);
                form->TxLEDModeCombo->setCurrentIndex(tx);
                form->FlowControlCombo->setCurrentIndex(flow);
                recording::reset();
                pressConfigure();
                // Stops at the first mismatch, since one wrong code would otherwise be reported
                // again in many of the 50 combinations.
                ASSERT_EQ(calls(), (Calls{kInit, configureCall(0, 9600, codes[rx], codes[tx], flow == 1),
                                          kWritePort0}))
                    << rx << " " << tx << " " << flow;
            }
        }
    }
}

TEST_F(Configure, ChoosingWithTheKeyboardCounts) {
    // "TOGGLE" and "BLINK FAST" by arrow keys, flow control by arrow key too.
    form->RxLEDModeCombo->setFocus(Qt::TabFocusReason);
    // Two steps down from the first item reach position 2, which passes code 3.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    form->TxLEDModeCombo->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 6; ++i) {
        // Six presses on a list of five items: if the selection wrapped round, it would not end on
        // the last one, code 5.
        key(Qt::Key_Down);  // stops at the last item
    }
    form->FlowControlCombo->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down);
    pressConfigure();
    EXPECT_EQ(calls(), (Calls{kInit, configureCall(0, 9600, 3, 5, true), kWritePort0}));
}

TEST_F(Configure, LeavesTickedPinBoxesTicked) {
    QTest::mouseClick(form->GP3CheckBox, Qt::LeftButton);
    ASSERT_TRUE(form->GP3CheckBox->isChecked());
    // Clears whatever the click on the box recorded, so a pin call found afterwards could only
    // come from configuring.
    recording::reset();
    pressConfigure();
    EXPECT_TRUE(form->GP3CheckBox->isChecked());
    EXPECT_EQ(calls(), (Calls{kInit, configureCall(0, 9600), kWritePort0})) << "no pin call from configuring";
}

}  // namespace
