// The pin boxes and the all-on / all-off buttons: one device call per box change, in order.
#include "recorded_window.h"

namespace {

using Pins = RecordedWindowTest;
using Calls = RecordedWindowTest::Calls;

// Looks the box up by object name, so n must be 0 to 7: any other number finds nothing and gives
// null, which the callers dereference unchecked.
QCheckBox* box(TForm1& form, int n) {
    return form.findChild<QCheckBox*>(QStringLiteral("GP%1CheckBox").arg(n));
}

TEST_F(Pins, ClickingABoxSetsThenClearsItsPin) {
    QTest::mouseClick(form->GP3CheckBox, Qt::LeftButton);
    EXPECT_TRUE(form->GP3CheckBox->isChecked());
    QTest::mouseClick(form->GP3CheckBox, Qt::LeftButton);
    EXPECT_FALSE(form->GP3CheckBox->isChecked());
    QTest::mouseClick(form->GP7CheckBox, Qt::LeftButton);
    QTest::mouseClick(form->GP0CheckBox, Qt::LeftButton);
    // Calls follow the order of the clicks, not the pin numbers: 7 comes before 0.
    EXPECT_EQ(calls(), (Calls{"SetPin(3)", "ClearPin(3)", "SetPin(7)", "SetPin(0)"}))
        << "before any configuration too";
}

TEST_F(Pins, SpaceBarOnAFocusedBoxTogglesIt) {
    for (int n = 0; n < 8; ++n) {
        box(*form, n)->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        EXPECT_TRUE(box(*form, n)->isChecked());
    }
    // The loop left this box ticked, so one more space unticks it and gives the closing
    // ClearPin(5).
    form->GP5CheckBox->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    EXPECT_EQ(calls(), (Calls{"SetPin(0)", "SetPin(1)", "SetPin(2)", "SetPin(3)", "SetPin(4)", "SetPin(5)",
                              "SetPin(6)", "SetPin(7)", "ClearPin(5)"}));
}

TEST_F(Pins, AllOnSetsOnlyTheClearBoxesInAscendingOrder) {
    QTest::mouseClick(form->GP2CheckBox, Qt::LeftButton);
    QTest::mouseClick(form->GP5CheckBox, Qt::LeftButton);
    // Forgets the two clicks above, so the list below holds the button's calls alone; 2 and 5 are
    // absent from it because their boxes don't change.
    recording::reset();

    QTest::mouseClick(form->AllOnButton, Qt::LeftButton);
    EXPECT_EQ(calls(), (Calls{"SetPin(0)", "SetPin(1)", "SetPin(3)", "SetPin(4)", "SetPin(6)", "SetPin(7)"}));
    for (int n = 0; n < 8; ++n) {
        EXPECT_TRUE(box(*form, n)->isChecked()) << n;
    }

    recording::reset();
    QTest::mouseClick(form->AllOnButton, Qt::LeftButton);
    EXPECT_TRUE(calls().empty()) << "a second press finds every box ticked";
}

TEST_F(Pins, AllOffClearsOnlyTheTickedBoxes) {
    QTest::mouseClick(form->AllOffButton, Qt::LeftButton);
    EXPECT_TRUE(calls().empty()) << "nothing ticked, nothing to clear";

    QTest::mouseClick(form->GP6CheckBox, Qt::LeftButton);
    // Ticked as 6 then 1, yet cleared as 1 then 6: the button goes by pin number, not by the order
    // of ticking.
    QTest::mouseClick(form->GP1CheckBox, Qt::LeftButton);
    recording::reset();
    // Pressed from the keyboard this time, so the button's action must not depend on a mouse
    // click.
    form->AllOffButton->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    EXPECT_EQ(calls(), (Calls{"ClearPin(1)", "ClearPin(6)"}));
    for (int n = 0; n < 8; ++n) {
        EXPECT_FALSE(box(*form, n)->isChecked()) << n;
    }
}

TEST_F(Pins, SettingABoxFromCodeGoesThroughTheSamePath) {
    // The device call comes from the change of state, not from the click, so code that ticks a box
    // must not call SetPin itself or the pin would be set twice.
    form->GP4CheckBox->setChecked(true);
    form->GP4CheckBox->setChecked(true);  // already ticked: no change, no call
    form->GP4CheckBox->setChecked(false);
    EXPECT_EQ(calls(), (Calls{"SetPin(4)", "ClearPin(4)"}));
}

}  // namespace
