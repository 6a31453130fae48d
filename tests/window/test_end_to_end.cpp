// The real window over the shipped device library, on the simulated chip: what the chip ends up with.
#include <optional>

#include "simchip.h"
#include "window_fixture.h"

namespace {

// A chip whose power-on state differs from everything the window's defaults send.
simchip::Config poweredOnConfig() {
    // Each value differs from what the first test expects after a press with the defaults: 0x00
    // for the three masks and 1249 for the divisor. A field that the press failed to write would
    // keep its value from here and show up.
    simchip::Config config;
    config.ioMap = 0xFF;
    config.altPins = 0x0C;     // both LEDs on
    config.altOptions = 0x21;  // slow blink, flow control
    config.divisor = 103;      // 115200 baud
    return config;
}

class EndToEnd : public WindowTest {
  protected:
    // The chip is plugged in before the base class sets up, so it is present for the window's
    // whole life. Its latch starts at 0xA5, so a later reading of 0x00 proves that a write took
    // place.
    void SetUp() override {
        InitMCP2200(0x04D8, 0x00DF);  // the library's selection outlives any one window
        chip.emplace(simchip::Builder{}.config(poweredOnConfig()).latch(0xA5).plug());
        WindowTest::SetUp();
    }

    // Reverse order of SetUp: the base class finishes while the chip is still attached.
    void TearDown() override {
        WindowTest::TearDown();
        chip.reset();
    }

    // The first dereference opens the optional, the second the attachment. Valid only between
    // SetUp and TearDown, as an empty optional must not be dereferenced.
    simchip::Chip& theChip() { return **chip; }

    std::optional<simchip::Attached> chip;
};

TEST_F(EndToEnd, DefaultsConfigureTheChipAndDriveEveryOutputLow) {
    EXPECT_TRUE(pressConfigure().empty());
    EXPECT_EQ(status(), QStringLiteral("Connected"));

    const simchip::Config config = theChip().state().config;
    EXPECT_EQ(config.ioMap, 0x00);
    EXPECT_EQ(config.divisor, 1249);
    EXPECT_EQ(theChip().state().baudRate, 9600U);
    EXPECT_EQ(config.altPins, 0x00) << "both LEDs off, GP0 and GP1 general-purpose";
    EXPECT_EQ(config.altOptions, 0x00) << "no flow control, normal polarity";
    EXPECT_EQ(theChip().state().latch, 0x00);
    EXPECT_EQ(theChip().state().pinLevels, 0x00);
}

TEST_F(EndToEnd, SettingsTypedIntoTheWindowReachTheChip) {
    form->IOMap7Edit->setFocus(Qt::TabFocusReason);
    // Typing starts at bit 7 and each character moves the focus one field down, so the string
    // reads as a binary number: bits 7, 5, 4 and 1 give 0xB2.
    for (char c : std::string("10110010")) {
        type(c);
    }
    form->BaudRateEdit->setText("115200");
    form->RxLEDModeCombo->setCurrentIndex(2);    // TOGGLE
    form->TxLEDModeCombo->setCurrentIndex(3);    // BLINK SLOW
    form->FlowControlCombo->setCurrentIndex(1);  // /RTS, /CTS
    pressConfigure();

    EXPECT_EQ(status(), QStringLiteral("Connected"));
    const simchip::Config config = theChip().state().config;
    EXPECT_EQ(config.ioMap, 0xB2);
    EXPECT_EQ(config.divisor, 103) << "round(12,000,000 / 115200) - 1";
    EXPECT_EQ(config.altPins, 0x0C) << "RxLED and TxLED functions";
    EXPECT_EQ(config.altOptions, 0x80 | 0x20 | 0x01) << "Rx toggles, slow blink, flow control";
}

TEST_F(EndToEnd, IdsThatNoChipHasGiveNotConnected) {
    pressConfigure();
    ASSERT_EQ(status(), QStringLiteral("Connected"));
    form->BaudRateEdit->setText("19200");
    form->ProductIDEdit->setText("00DE");
    pressConfigure();
    EXPECT_EQ(status(), QStringLiteral("Not Connected"));
    // 19200 was already in the field at the failed press, so an unchanged 9600 shows that nothing
    // was written.
    EXPECT_EQ(theChip().state().baudRate, 9600U) << "the chip with other ids was left alone";

    form->ProductIDEdit->setText("df");
    pressConfigure();
    EXPECT_EQ(status(), QStringLiteral("Connected"));
    // Lower case without leading zeros still selects 00DF, and the waiting 19200 now arrives:
    // 12,000,000 / 19200 - 1 = 624.
    EXPECT_EQ(theChip().state().config.divisor, 624);
}

TEST_F(EndToEnd, AChipThatIsNotThereGivesNotConnected) {
    theChip().unplug();
    pressConfigure();
    EXPECT_EQ(status(), QStringLiteral("Not Connected"));
    theChip().replug();
    pressConfigure();
    EXPECT_EQ(status(), QStringLiteral("Connected"));
}

TEST_F(EndToEnd, PinBoxesDriveTheChipsPins) {
    pressConfigure();  // IO map 0: every pin an output
    // Drops what the configuration logged, so the indices below count pin changes only.
    theChip().clearLog();

    QTest::mouseClick(form->GP3CheckBox, Qt::LeftButton);
    EXPECT_EQ(theChip().state().pinLevels, 0x08);
    QTest::mouseClick(form->GP6CheckBox, Qt::LeftButton);
    EXPECT_EQ(theChip().state().pinLevels, 0x48);

    QTest::mouseClick(form->AllOffButton, Qt::LeftButton);
    EXPECT_EQ(theChip().state().pinLevels, 0x00);
    QTest::mouseClick(form->AllOnButton, Qt::LeftButton);
    EXPECT_EQ(theChip().state().pinLevels, 0xFF);

    const std::vector<std::string> log = theChip().log();
    // Two clicks, two clears from all-off and eight sets from all-on. Entry 2 is the first clear,
    // GP3, which leaves GP6 alone at 0x40; entry 11 is GP7, completing 0xFF.
    ASSERT_EQ(log.size(), 12U) << "one report per box change";
    EXPECT_EQ(log[0], "chip 04D8:00DF: pins set=0b00001000 clear=0b00000000 port=0b00001000");
    EXPECT_EQ(log[2], "chip 04D8:00DF: pins set=0b00000000 clear=0b00001000 port=0b01000000");
    EXPECT_EQ(log[11], "chip 04D8:00DF: pins set=0b10000000 clear=0b00000000 port=0b11111111");
}

TEST_F(EndToEnd, PinsConfiguredAsInputsKeepTheirLevel) {
    form->IOMap3Edit->setText("1");  // GP3 an input
    pressConfigure();
    // Holds the input low from outside, so GP3's latch bit and its pin level can differ: the latch
    // gets 0x08 | 0x04 = 0x0C, while only GP2 drives its pin, 0x04.
    theChip().setInputLevels(0x00);
    QTest::mouseClick(form->GP3CheckBox, Qt::LeftButton);
    QTest::mouseClick(form->GP2CheckBox, Qt::LeftButton);
    EXPECT_EQ(theChip().state().latch, 0x0C);
    EXPECT_EQ(theChip().state().pinLevels, 0x04);
}

}  // namespace
