// The main window: TForm1, its event handlers, and the device library it drives.
#pragma once

#include <QMainWindow>
#include <cstdint>

#include "ui_unit1.h"

// The device library, bound by the dynamic loader when the program starts; a program that cannot bind
// it does not start.
inline constexpr char DLLNAME[] = "libSimpleIO-UM.so.1";

extern "C" {
bool InitMCP2200(std::uint32_t VendorID, std::uint32_t ProductID);
bool ConfigureMCP2200(std::uint8_t IOMap, std::uint32_t BaudRateParam, std::uint32_t RxLEDMode,
                      std::uint32_t TxLEDMode, bool Flow, bool ULoad, bool SSPND, bool Invert);
bool SetPin(std::uint32_t pin);
bool ClearPin(std::uint32_t pin);
bool WritePort(std::uint32_t portValue);
}

// Shared by the IO-map fields: "0" and "1" replace the field's content; every other character is
// cancelled (set to code 0).
void KeyPressHandler(QObject* Sender, QChar& Key);

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT

  public:
    explicit TForm1(QWidget* parent = nullptr);

  public slots:
    void Button1Click();
    void AllOnButtonClick();
    void AllOffButtonClick();
    void GP0CheckBoxChange();
    void GP1CheckBoxChange();
    void GP2CheckBoxChange();
    void GP3CheckBoxChange();
    void GP4CheckBoxChange();
    void GP5CheckBoxChange();
    void GP6CheckBoxChange();
    void GP7CheckBoxChange();
    void IOMap7EditKeyPress(QObject* Sender, QChar& Key);
    void IOMap6EditKeyPress(QObject* Sender, QChar& Key);
    void IOMap5EditKeyPress(QObject* Sender, QChar& Key);
    void IOMap4EditKeyPress(QObject* Sender, QChar& Key);
    void IOMap3EditKeyPress(QObject* Sender, QChar& Key);
    void IOMap2EditKeyPress(QObject* Sender, QChar& Key);
    void IOMap1EditKeyPress(QObject* Sender, QChar& Key);
    void IOMap0EditKeyPress(QObject* Sender, QChar& Key);

  private:
    void showMessage(const QString& text);
    QCheckBox* pinBox(std::uint32_t pin) const;
    QLineEdit* ioMapEdit(int bit) const;
    void pinBoxChanged(std::uint32_t pin);
    void setAllPinBoxes(bool checked);
    void ioMapKeyPress(QObject* Sender, QChar& Key, QWidget* successor);
};

extern TForm1* Form1;
