// A monkey at the real window: ten thousand random keys, clicks and focus changes, from a fixed seed,
// against the recording stand-in of the device library. After every action:
//   - each IO-map field holds at most one character;
//   - a character typed into an IO-map field leaves it as it was, or makes it that digit for 0 and 1,
//     and moves the focus one field on;
//   - the SetPin / ClearPin calls are exactly the pin boxes that changed, in order;
//   - a press of "Configure and Connect" gave one message box, or InitMCP2200, ConfigureMCP2200 and
//     WritePort(0) in that order, with the status following the configure result;
//   - the status reads "Connected" or "Not Connected".
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <sstream>

#include "recorded_window.h"

namespace {

using Monkey = RecordedWindowTest;

constexpr int kActions = 10'000;
constexpr std::mt19937::result_type kSeed = 20'240'607;

const QString kConnected = QStringLiteral("Connected");
const QString kNotConnected = QStringLiteral("Not Connected");
const QString kVendorBox = QStringLiteral("VendorID is non hexadecimal value!");
const QString kProductBox = QStringLiteral("ProductID is non hexadecimal value!");
const QString kBaudBox = QStringLiteral("Baud Rate is non decimal value!");

struct Stroke {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* name;
    bool types = false;  // types a character, so an IO-map field filters it
};

// Keys that are not a plain printable character.
const Stroke kStrokes[] = {
    {Qt::Key_Backspace, Qt::NoModifier, "Backspace", true},
    {Qt::Key_Delete, Qt::NoModifier, "Delete"},
    {Qt::Key_Delete, Qt::ShiftModifier, "Shift+Delete"},
    {Qt::Key_Return, Qt::NoModifier, "Return", true},
    {Qt::Key_Enter, Qt::KeypadModifier, "Enter", true},
    {Qt::Key_Escape, Qt::NoModifier, "Escape", true},
    {Qt::Key_Tab, Qt::NoModifier, "Tab"},
    {Qt::Key_Backtab, Qt::ShiftModifier, "Shift+Tab"},
    {Qt::Key_Space, Qt::NoModifier, "Space", true},
    {Qt::Key_V, Qt::ControlModifier, "Ctrl+V", true},
    {Qt::Key_X, Qt::ControlModifier, "Ctrl+X", true},
    {Qt::Key_Z, Qt::ControlModifier, "Ctrl+Z", true},
    {Qt::Key_A, Qt::ControlModifier, "Ctrl+A", true},
    {Qt::Key_Insert, Qt::ShiftModifier, "Shift+Insert"},
    {Qt::Key_Left, Qt::NoModifier, "Left"},
    {Qt::Key_Right, Qt::NoModifier, "Right"},
    {Qt::Key_Up, Qt::NoModifier, "Up"},
    {Qt::Key_Down, Qt::NoModifier, "Down"},
    {Qt::Key_Home, Qt::NoModifier, "Home"},
    {Qt::Key_End, Qt::NoModifier, "End"},
};

// Digits 0 and 1 come up most, so the IO-map fields fill with both; the rest are what a careless hand
// types into the id and baud fields.
const std::string kPrintable = "0101010123456789abcdefgxXAF$%&-+ ";
const std::string kClipboardChars = "0110xX$-+ aF9\t";
// What other keyboard layouts type: accented letters, a combining accent, and a character beyond the
// 16-bit range, which arrives as two UTF-16 units.
const QString kForeignTexts[] = {QStringLiteral("\u00E9"), QStringLiteral("\u00DF"), QStringLiteral("\u20AC"),
                                 QStringLiteral("\u0301"), QStringLiteral("\U0001F600")};

// What one action did, for the invariants and the failure message.
struct Action {
    std::string what;
    bool pressed = false;          // a mouse click on "Configure and Connect", which must press it
    QWidget* keyTarget = nullptr;  // where a key went
    std::optional<QChar> typed;    // the character it typed, if it typed one
};

struct Tally {
    int configured = 0;  // presses that reached ConfigureMCP2200
    int connected = 0;
    int notConnected = 0;
    int vendorBoxes = 0;
    int productBoxes = 0;
    int baudBoxes = 0;
    int pinCalls = 0;
    int oddIoMapTexts = 0;  // an IO-map field holding something other than "0" or "1" after an action
    int filtered = 0;       // characters typed into an IO-map field
};

class Chimp {
  public:
    explicit Chimp(TForm1& form) : form_(form), rng_(kSeed) {
        ioMap_ = {form.IOMap0Edit, form.IOMap1Edit, form.IOMap2Edit, form.IOMap3Edit,
                  form.IOMap4Edit, form.IOMap5Edit, form.IOMap6Edit, form.IOMap7Edit};
        pins_ = {form.GP0CheckBox, form.GP1CheckBox, form.GP2CheckBox, form.GP3CheckBox,
                 form.GP4CheckBox, form.GP5CheckBox, form.GP6CheckBox, form.GP7CheckBox};
        focusable_ = {form.VendorIDEdit,     form.ProductIDEdit,  form.Button1,
                      form.BaudRateEdit,     form.RxLEDModeCombo, form.TxLEDModeCombo,
                      form.FlowControlCombo, form.AllOnButton,    form.AllOffButton};
        focusable_.insert(focusable_.end(), ioMap_.begin(), ioMap_.end());
        focusable_.insert(focusable_.end(), pins_.begin(), pins_.end());
        clickable_ = focusable_;
        clickable_.insert(clickable_.end(), {form.Label1, form.GroupBox1, form.StatusPanel});
    }

    // One random action.
    Action act() {
        Action a;
        const int kind = pick(100);
        if (kind < 70) {
            typeKey(a);
            return a;
        }
        if (kind < 84) {
            a.what = click(a.pressed);
            return a;
        }
        if (kind < 88) {
            a.what = retype();
            return a;
        }
        if (kind < 92) {
            QWidget* target = focusable_[pick(focusable_.size())];
            constexpr Qt::FocusReason kReasons[] = {Qt::TabFocusReason, Qt::BacktabFocusReason,
                                                    Qt::MouseFocusReason, Qt::OtherFocusReason};
            target->setFocus(kReasons[pick(4)]);
            a.what = "focus to " + target->objectName().toStdString();
            return a;
        }
        if (kind < 96) {
            QString text;
            for (int n = pick(6); n > 0; --n) {
                text += QChar::fromLatin1(kClipboardChars[pick(kClipboardChars.size())]);
            }
            QGuiApplication::clipboard()->setText(text);
            a.what = "clipboard \"" + text.toStdString() + "\"";
            return a;
        }
        configureResult = pick(2) == 0;
        recording::setConfigureResult(configureResult);
        a.what = configureResult ? "configure will succeed" : "configure will fail";
        return a;
    }

    // Popups opened by the action (a combo's list) are closed as the user would, with Escape.
    void closePopups() {
        for (int tries = 0; QWidget* popup = QApplication::activePopupWidget(); ++tries) {
            if (tries < 3) {
                QWidget* f = popup->focusWidget();
                QTest::keyClick(f != nullptr ? f : popup, Qt::Key_Escape);
            } else {
                popup->close();
            }
        }
    }

    std::array<bool, 8> pinStates() const {
        std::array<bool, 8> states{};
        for (std::size_t pin = 0; pin < 8; ++pin) {
            states[pin] = pins_[pin]->isChecked();
        }
        return states;
    }

    const std::array<QLineEdit*, 8>& ioMapFields() const { return ioMap_; }

    std::array<QString, 8> ioMapTexts() const {
        std::array<QString, 8> texts;
        for (std::size_t bit = 0; bit < 8; ++bit) {
            texts[bit] = ioMap_[bit]->text();
        }
        return texts;
    }

    // The bit of an IO-map field, or -1 for any other widget.
    int ioMapBit(const QWidget* w) const {
        const auto at = std::find(ioMap_.begin(), ioMap_.end(), w);
        return at == ioMap_.end() ? -1 : static_cast<int>(at - ioMap_.begin());
    }

    unsigned ioMapValue() const {
        unsigned value = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (ioMap_[bit]->text() == QStringLiteral("1")) {
                value |= 1U << bit;
            }
        }
        return value;
    }

    bool configureResult = true;

  private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    int pick(int n) { return static_cast<int>(pick(static_cast<std::size_t>(n))); }

    static QWidget* keyTarget(TForm1& form) {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr ? focus : &form;
    }

    void typeKey(Action& a) {
        QWidget* target = keyTarget(form_);
        a.keyTarget = target;
        const std::string at = " at " + target->objectName().toStdString();
        const int kind = pick(20);
        if (kind < 9) {
            const char c = kPrintable[pick(kPrintable.size())];
            QTest::keyClick(target, c);
            a.typed = QChar::fromLatin1(c);
            a.what = std::string("key '") + c + "'" + at;
        } else if (kind < 10) {
            const QString& text = kForeignTexts[pick(std::size(kForeignTexts))];
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, text, Qt::NoModifier);
            a.typed = text.front();
            a.what = "key typing U+" + QString::number(text.toUcs4().front(), 16).toStdString() + at;
        } else {
            const Stroke& s = kStrokes[pick(std::size(kStrokes))];
            QTest::keyClick(target, s.key, s.modifiers);
            if (s.types) {
                a.typed = QChar(u'?');  // none of them is a digit
            }
            a.what = std::string("key ") + s.name + at;
        }
    }

    // Selects all of an id or baud field and types a new value by keys: mostly one that converts, so the
    // presses get past the conversions as often as they stop at them.
    std::string retype() {
        static const char* const kIds[] = {"04D8", "00DF", "4d8", "df", "0", "FFFF", "04G8", "", "+1"};
        static const char* const kBauds[] = {"9600", "  19200", "$2580", "-1", "115200", "300",
                                             "96x",  "9600 ",   "",      "%1", "&777",   "2147483648"};
        QLineEdit* const fields[] = {form_.VendorIDEdit, form_.ProductIDEdit, form_.BaudRateEdit};
        QLineEdit* field = fields[pick(3)];
        const char* text =
            field == form_.BaudRateEdit ? kBauds[pick(std::size(kBauds))] : kIds[pick(std::size(kIds))];
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        return "retype " + field->objectName().toStdString() + " \"" + text + "\"";
    }

    std::string click(bool& pressed) {
        // "Configure and Connect" gets a fifth of the clicks: it is the one that matters most.
        QWidget* target = pick(5) == 0 ? form_.Button1 : clickable_[pick(clickable_.size())];
        pressed = target == form_.Button1;
        const QPoint at(pick(std::max(1, target->width())), pick(std::max(1, target->height())));
        // Buttons and boxes are clicked in the middle, where their caption is; fields anywhere.
        if (qobject_cast<QLineEdit*>(target) != nullptr) {
            QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
        } else {
            QTest::mouseClick(target, Qt::LeftButton);
        }
        std::string what = "click " + target->objectName().toStdString();
        if (auto* combo = qobject_cast<QComboBox*>(target); combo != nullptr) {
            if (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr && pick(2) == 0) {
                // Choose from the open list by keys instead of dismissing it.
                QWidget* list = popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
                for (int n = pick(4); n > 0; --n) {
                    QTest::keyClick(list, pick(2) == 0 ? Qt::Key_Down : Qt::Key_Up);
                }
                QTest::keyClick(list, Qt::Key_Return);
                what += " and choose";
            }
        }
        return what;
    }

    TForm1& form_;
    std::mt19937 rng_;
    std::array<QLineEdit*, 8> ioMap_{};
    std::array<QCheckBox*, 8> pins_{};
    std::vector<QWidget*> focusable_;
    std::vector<QWidget*> clickable_;
};

bool isPinCall(const std::string& call) {
    return call.starts_with("SetPin(") || call.starts_with("ClearPin(");
}

std::string joined(const std::vector<std::string>& calls) {
    std::ostringstream out;
    for (const std::string& c : calls) {
        out << c << ' ';
    }
    return out.str();
}

TEST_F(Monkey, TenThousandRandomActionsKeepEveryInvariant) {
    Chimp chimp(*form);
    Tally tally;
    form->VendorIDEdit->setFocus(Qt::TabFocusReason);

    for (int n = 0; n < kActions; ++n) {
        const std::array<bool, 8> pinsBefore = chimp.pinStates();
        const std::array<QString, 8> ioMapBefore = chimp.ioMapTexts();
        const QString statusBefore = status();
        Action action;
        const std::vector<SeenBox> boxes = dismissingBoxes([&] {
            action = chimp.act();
            chimp.closePopups();
        });
        const bool pressed = action.pressed;
        const std::string& what = action.what;
        // The offscreen platform has no window manager to hand the activation back once a box closes;
        // the user would click into the window, which gives the focus back to where it was.
        if (!form->isActiveWindow()) {
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        }
        const std::vector<std::string> calls = recording::calls();
        recording::reset();
        recording::setConfigureResult(chimp.configureResult);
        const std::string context = "action " + std::to_string(n) + ": " + what + "; calls " + joined(calls);

        if (const int bit = chimp.ioMapBit(action.keyTarget); bit >= 0 && action.typed) {
            const QChar c = *action.typed;
            const QString expected = c == u'0' || c == u'1' ? QString(c) : ioMapBefore[bit];
            ASSERT_EQ(chimp.ioMapFields()[bit]->text(), expected) << context;
            ASSERT_EQ(focused(), chimp.ioMapFields()[std::max(bit - 1, 0)]) << context;
            ++tally.filtered;
        }
        for (QLineEdit* field : chimp.ioMapFields()) {
            ASSERT_LE(field->text().size(), 1) << context << "; " << field->objectName().toStdString();
            const QString t = field->text();
            tally.oddIoMapTexts += t != QStringLiteral("0") && t != QStringLiteral("1") ? 1 : 0;
        }

        std::vector<std::string> pinCalls;
        std::vector<std::string> deviceCalls;
        for (const std::string& c : calls) {
            (isPinCall(c) ? pinCalls : deviceCalls).push_back(c);
        }
        const std::array<bool, 8> pinsAfter = chimp.pinStates();
        std::vector<std::string> expectedPinCalls;
        for (std::size_t pin = 0; pin < 8; ++pin) {
            if (pinsBefore[pin] != pinsAfter[pin]) {
                expectedPinCalls.push_back((pinsAfter[pin] ? "SetPin(" : "ClearPin(") + std::to_string(pin) +
                                           ")");
            }
        }
        ASSERT_EQ(pinCalls, expectedPinCalls) << context;
        ASSERT_TRUE(pinCalls.empty() || deviceCalls.empty()) << context;
        tally.pinCalls += static_cast<int>(pinCalls.size());

        ASSERT_LE(boxes.size(), 1U) << context;
        if (!boxes.empty()) {
            const SeenBox& box = boxes.front();
            ASSERT_EQ(box.title, QGuiApplication::applicationDisplayName()) << context;
            ASSERT_EQ(box.buttonCount, 1) << context;
            if (box.text == kVendorBox || box.text == kProductBox) {
                ASSERT_TRUE(deviceCalls.empty()) << context;
                ++(box.text == kVendorBox ? tally.vendorBoxes : tally.productBoxes);
            } else {
                ASSERT_EQ(box.text, kBaudBox) << context;
                ASSERT_EQ(deviceCalls.size(), 1U) << context;
                ASSERT_TRUE(deviceCalls[0].starts_with("InitMCP2200(")) << context;
                ++tally.baudBoxes;
            }
            ASSERT_EQ(status(), statusBefore) << context;
        } else if (!deviceCalls.empty()) {
            ASSERT_EQ(deviceCalls.size(), 3U) << context;
            ASSERT_TRUE(deviceCalls[0].starts_with("InitMCP2200(")) << context;
            ASSERT_TRUE(
                deviceCalls[1].starts_with("ConfigureMCP2200(" + std::to_string(chimp.ioMapValue()) + ","))
                << context;
            ASSERT_EQ(deviceCalls[2], "WritePort(0)") << context;
            ASSERT_EQ(status(), chimp.configureResult ? kConnected : kNotConnected) << context;
            ++tally.configured;
            ++(chimp.configureResult ? tally.connected : tally.notConnected);
        } else {
            ASSERT_FALSE(pressed) << context << ": the press did nothing";
            ASSERT_EQ(status(), statusBefore) << context;
        }
        ASSERT_TRUE(status() == kConnected || status() == kNotConnected) << context;
    }

    // The monkey really went everywhere: every outcome of a press, many pin changes, odd field texts.
    EXPECT_GT(tally.connected, 10);
    EXPECT_GT(tally.notConnected, 10);
    EXPECT_GT(tally.vendorBoxes, 5);
    EXPECT_GT(tally.productBoxes, 5);
    EXPECT_GT(tally.baudBoxes, 5);
    EXPECT_GT(tally.pinCalls, 100);
    EXPECT_GT(tally.oddIoMapTexts, 0);
    EXPECT_GT(tally.filtered, 500);
    std::cout << "monkey: " << tally.configured << " configured (" << tally.connected << " connected), "
              << tally.vendorBoxes << '/' << tally.productBoxes << '/' << tally.baudBoxes
              << " vendor/product/baud boxes, " << tally.pinCalls << " pin calls, " << tally.filtered
              << " characters typed into IO-map fields\n";
}

using OtherLayouts = RecordedWindowTest;

// A character from any keyboard layout is a typed character: filtered out of an IO-map field, and the
// focus moves on. One beyond the 16-bit range comes as two UTF-16 units, and must not get in by halves.
TEST_F(OtherLayouts, TheirCharactersAreFilteredLikeAnyOther) {
    for (const QString& text : kForeignTexts) {
        const std::string name = "U+" + QString::number(text.toUcs4().front(), 16).toStdString();
        form->IOMap5Edit->setText("1");
        form->IOMap5Edit->setFocus(Qt::TabFocusReason);  // its "1" selected, so an insertion would replace it
        QTest::sendKeyEvent(QTest::Click, form->IOMap5Edit, Qt::Key_unknown, text, Qt::NoModifier);
        EXPECT_EQ(form->IOMap5Edit->text(), QStringLiteral("1")) << name;
        EXPECT_EQ(focused(), form->IOMap4Edit) << name;
    }
    EXPECT_TRUE(calls().empty());
}

}  // namespace
