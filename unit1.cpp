#include "unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDynamicPropertyChangeEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <array>
#include <exception>
#include <optional>

#include "dropdownlist.h"
#include "lineeditaccessible.h"
#include "statuslabel.h"
#include "strtoint.h"

TForm1* Form1 = nullptr;

namespace {

// LED mode code by list index; code 2 is never produced.
constexpr std::array<std::uint32_t, 5> kLedModeCodes{0, 1, 3, 4, 5};

std::uint32_t ledModeCode(int index) {
    if (index < 0 || index >= static_cast<int>(kLedModeCodes.size())) {
        return 0;  // a choice-only list never gets here
    }
    return kLedModeCodes[static_cast<std::size_t>(index)];
}

// Any failure inside the conversion, not only a refused text, counts as "does not convert".
std::optional<std::uint32_t> convert(const QString& text) {
    try {
        const std::optional<std::int32_t> value = StrToInt(text.toStdString());
        if (!value) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*value);  // a negative entry reads as 2^32 plus its value
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The window definition can carry a font height in pixels only as the property "fontPixelSize"; children
// that set no font of their own inherit it. setupUi sets that property right after the control's own font
// and before it creates the control's children, so the height is applied then, while setupUi runs: each
// child is made with its final font. Applied after setupUi, it would give every child a second font and
// lay its caption out again.
class PixelFontHeights : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::DynamicPropertyChange ||
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() != "fontPixelSize") {
            return false;
        }
        auto* control = qobject_cast<QWidget*>(watched);
        if (const QVariant height = watched->property("fontPixelSize");
            control != nullptr && height.isValid()) {
            QFont font = control->font();
            font.setPixelSize(height.toInt());
            control->setFont(font);
        }
        return false;
    }
};

}  // namespace

void KeyPressHandler(QObject* Sender, QChar& Key) {
    if (Key == u'0' || Key == u'1') {
        if (auto* edit = qobject_cast<QLineEdit*>(Sender)) {
            edit->clear();  // the typed digit then becomes the field's only content
        }
    } else {
        Key = QChar();
    }
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    // The accessible interfaces of the status text, the lists and the fields, before they exist: Qt may make
    // and keep one for a control as soon as it is built. Installed once, it serves every window.
    static const bool accessibles = (QAccessible::installFactory(&statusLabelAccessible),
                                     QAccessible::installFactory(&dropDownListAccessible),
                                     QAccessible::installFactory(&lineEditAccessible), true);
    Q_UNUSED(accessibles);
    // The drop-down lists' style gives every item room to be read in full at the stored widths. It is the
    // application's, set before the lists exist: set on each list, it would have each list build its
    // drop-down part at once (Qt does so on every style change), a millisecond of start-up for nothing.
    if (dynamic_cast<DropDownListStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new DropDownListStyle);
    }
    {
        PixelFontHeights fontHeights;
        QCoreApplication::instance()->installEventFilter(&fontHeights);
        setupUi(this);
        QCoreApplication::instance()->removeEventFilter(&fontHeights);
    }
    // Labels, pin boxes and the two all-pin buttons size to their captions. This platform's fonts can
    // draw a caption wider than the stored size, so such a control grows to fit; its left and top stay.
    for (QWidget* control : findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(control) != nullptr || qobject_cast<QCheckBox*>(control) != nullptr ||
            control == AllOnButton || control == AllOffButton) {
            control->resize(control->size().expandedTo(control->sizeHint()));
        }
    }
    // The status bar's one panel spans the whole bar, so its text is centred across it.
    StatusBar->addWidget(StatusPanel, 1);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
}

void TForm1::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    this);
    // The button row hands the focus on to its OK button as its focus proxy, and so reads as focused
    // itself beside the button. The row takes no focus of its own, and the box focuses OK as before.
    if (auto* buttonRow = box.findChild<QDialogButtonBox*>()) {
        buttonRow->setFocusProxy(nullptr);
    }
    box.exec();
}

void TForm1::Button1Click() {
    const std::optional<std::uint32_t> VID = convert(QStringLiteral("$") + VendorIDEdit->text());
    if (!VID) {
        showMessage(QStringLiteral("VendorID is non hexadecimal value!"));
        return;
    }
    const std::optional<std::uint32_t> PID = convert(QStringLiteral("$") + ProductIDEdit->text());
    if (!PID) {
        showMessage(QStringLiteral("ProductID is non hexadecimal value!"));
        return;
    }
    InitMCP2200(*VID, *PID);

    std::uint8_t IOMap = 0;
    for (int bit = 7; bit >= 0; --bit) {
        if (ioMapEdit(bit)->text() == QStringLiteral("1")) {
            IOMap = static_cast<std::uint8_t>(IOMap | (1U << bit));
        }
    }

    const std::optional<std::uint32_t> BaudRateParam = convert(BaudRateEdit->text());
    if (!BaudRateParam) {
        showMessage(QStringLiteral("Baud Rate is non decimal value!"));
        return;
    }
    const std::uint32_t RxLEDMode = ledModeCode(RxLEDModeCombo->currentIndex());
    const std::uint32_t TxLEDMode = ledModeCode(TxLEDModeCombo->currentIndex());
    const bool Flow = FlowControlCombo->currentIndex() != 0;

    const bool configured =
        ConfigureMCP2200(IOMap, *BaudRateParam, RxLEDMode, TxLEDMode, Flow, false, false, false);
    StatusPanel->setStatus(configured ? QStringLiteral("Connected") : QStringLiteral("Not Connected"));
    WritePort(0);
}

QCheckBox* TForm1::pinBox(std::uint32_t pin) const {
    const std::array<QCheckBox*, 8> boxes{GP0CheckBox, GP1CheckBox, GP2CheckBox, GP3CheckBox,
                                          GP4CheckBox, GP5CheckBox, GP6CheckBox, GP7CheckBox};
    return boxes.at(pin);
}

QLineEdit* TForm1::ioMapEdit(int bit) const {
    const std::array<QLineEdit*, 8> edits{IOMap0Edit, IOMap1Edit, IOMap2Edit, IOMap3Edit,
                                          IOMap4Edit, IOMap5Edit, IOMap6Edit, IOMap7Edit};
    return edits.at(static_cast<std::size_t>(bit));
}

void TForm1::pinBoxChanged(std::uint32_t pin) {
    if (pinBox(pin)->isChecked()) {
        SetPin(pin);
    } else {
        ClearPin(pin);
    }
}

void TForm1::setAllPinBoxes(bool checked) {
    // Each box that changes fires its own handler before the next one is set.
    for (std::uint32_t pin = 0; pin < 8; ++pin) {
        pinBox(pin)->setChecked(checked);
    }
}

void TForm1::AllOnButtonClick() {
    setAllPinBoxes(true);
}
void TForm1::AllOffButtonClick() {
    setAllPinBoxes(false);
}

void TForm1::GP0CheckBoxChange() {
    pinBoxChanged(0);
}
void TForm1::GP1CheckBoxChange() {
    pinBoxChanged(1);
}
void TForm1::GP2CheckBoxChange() {
    pinBoxChanged(2);
}
void TForm1::GP3CheckBoxChange() {
    pinBoxChanged(3);
}
void TForm1::GP4CheckBoxChange() {
    pinBoxChanged(4);
}
void TForm1::GP5CheckBoxChange() {
    pinBoxChanged(5);
}
void TForm1::GP6CheckBoxChange() {
    pinBoxChanged(6);
}
void TForm1::GP7CheckBoxChange() {
    pinBoxChanged(7);
}

void TForm1::ioMapKeyPress(QObject* Sender, QChar& Key, QWidget* successor) {
    KeyPressHandler(Sender, Key);
    if (successor != nullptr) {
        // Tab focus reason: the field that takes the focus shows its content selected.
        successor->setFocus(Qt::TabFocusReason);
    }
}

void TForm1::IOMap7EditKeyPress(QObject* Sender, QChar& Key) {
    ioMapKeyPress(Sender, Key, IOMap6Edit);
}
void TForm1::IOMap6EditKeyPress(QObject* Sender, QChar& Key) {
    ioMapKeyPress(Sender, Key, IOMap5Edit);
}
void TForm1::IOMap5EditKeyPress(QObject* Sender, QChar& Key) {
    ioMapKeyPress(Sender, Key, IOMap4Edit);
}
void TForm1::IOMap4EditKeyPress(QObject* Sender, QChar& Key) {
    ioMapKeyPress(Sender, Key, IOMap3Edit);
}
void TForm1::IOMap3EditKeyPress(QObject* Sender, QChar& Key) {
    ioMapKeyPress(Sender, Key, IOMap2Edit);
}
void TForm1::IOMap2EditKeyPress(QObject* Sender, QChar& Key) {
    ioMapKeyPress(Sender, Key, IOMap1Edit);
}
void TForm1::IOMap1EditKeyPress(QObject* Sender, QChar& Key) {
    ioMapKeyPress(Sender, Key, IOMap0Edit);
}
void TForm1::IOMap0EditKeyPress(QObject* Sender, QChar& Key) {
    ioMapKeyPress(Sender, Key, nullptr);
}
