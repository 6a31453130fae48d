// The yardstick for Kelvaro's start-up and memory: the same window written out by hand. Every control of
// unit1.ui with the same kind, place, text, default, font and tab order, and the status bar's centred
// panel, built directly in code with each font set once as the control is made. It has no handlers, no
// device library and no object names, and its IO-map fields are plain line edits (their key filtering is
// behaviour, not looks): what Kelvaro costs above this is what its window definition, its handlers and
// its device library add. The bench checks that both draw the same first frame.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <array>
#include <vector>

namespace {

QFont liberationSans(bool bold, int pixelSize = 0) {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans")});
    font.setBold(bold);
    if (pixelSize > 0) {
        font.setPixelSize(pixelSize);
    }
    return font;
}

// Labels, check boxes and the two all-pin buttons grow to their captions from the stored size, keeping
// their left and top, as Kelvaro's do.
template <typename Control>
Control* captioned(QWidget* parent, const QString& text, const QRect& stored, const QFont* font = nullptr) {
    auto* control = new Control(text, parent);
    if (font != nullptr) {
        control->setFont(*font);
    }
    control->setGeometry(stored);
    control->resize(stored.size().expandedTo(control->sizeHint()));
    return control;
}

QLineEdit* edit(QWidget* parent, const QString& text, const QRect& geometry, int maxLength = 0) {
    auto* field = new QLineEdit(text, parent);
    field->setGeometry(geometry);
    if (maxLength > 0) {
        field->setMaxLength(maxLength);
    }
    return field;
}

QComboBox* choiceList(QWidget* parent, const QStringList& items, const QRect& geometry) {
    auto* list = new QComboBox(parent);
    list->addItems(items);
    list->setGeometry(geometry);
    return list;
}

QGroupBox* groupBox(QWidget* parent, const QString& title, const QRect& geometry) {
    auto* box = new QGroupBox(title, parent);
    box->setGeometry(geometry);
    return box;
}

void build(QMainWindow& window) {
    window.setWindowTitle(QStringLiteral("Kelvaro v1.01 - Vrelk"));
    window.setFont(liberationSans(true));
    const QFont caption16 = liberationSans(false, 16);
    auto* client = new QWidget(&window);

    QGroupBox* connect = groupBox(client, QStringLiteral("VID / PID"), {20, 26, 281, 144});
    connect->setFont(caption16);
    captioned<QLabel>(connect, QStringLiteral("Vendor ID"), {32, 39, 74, 20});
    QLineEdit* vendorId = edit(connect, QStringLiteral("04D8"), {120, 32, 56, 27}, 4);
    captioned<QLabel>(connect, QStringLiteral("h"), {182, 35, 10, 20});
    captioned<QLabel>(connect, QStringLiteral("Product ID"), {32, 88, 77, 20});
    QLineEdit* productId = edit(connect, QStringLiteral("00DF"), {120, 81, 56, 27}, 4);
    captioned<QLabel>(connect, QStringLiteral("h"), {182, 85, 10, 20});

    auto* configure = new QPushButton(QStringLiteral("Configure and Connect"), client);
    configure->setGeometry(44, 464, 228, 48);
    configure->setFont(liberationSans(true, 16));
    configure->setAutoDefault(false);

    QGroupBox* settings = groupBox(client, QStringLiteral("Settings"), {20, 178, 281, 264});
    settings->setFont(caption16);
    captioned<QLabel>(settings, QStringLiteral("IOMap"), {14, 44, 48, 20});
    const QFont bitNumber = liberationSans(false, 13);
    std::array<QLineEdit*, 8> ioMap{};
    for (int column = 0; column < 8; ++column) {
        const int bit = 7 - column;
        captioned<QLabel>(settings, QString::number(bit), {79 + 24 * column, 22, 8, 17}, &bitNumber);
        QLineEdit* field = edit(settings, QStringLiteral("0"), {72 + 24 * column, 40, 20, 27}, 1);
        field->setAlignment(Qt::AlignCenter);
        ioMap[static_cast<std::size_t>(column)] = field;
    }
    captioned<QLabel>(settings, QStringLiteral("BaudRate"), {8, 91, 67, 20});
    QLineEdit* baudRate = edit(settings, QStringLiteral("9600"), {120, 86, 88, 27});
    const QStringList ledModes{QStringLiteral("OFF"), QStringLiteral("ON"), QStringLiteral("TOGGLE"),
                               QStringLiteral("BLINK SLOW"), QStringLiteral("BLINK FAST")};
    captioned<QLabel>(settings, QStringLiteral("Rx LED Mode"), {8, 129, 95, 20});
    QComboBox* rxLed = choiceList(settings, ledModes, {120, 128, 120, 27});
    captioned<QLabel>(settings, QStringLiteral("Tx LED Mode"), {8, 168, 95, 20});
    QComboBox* txLed = choiceList(settings, ledModes, {120, 167, 120, 27});
    captioned<QLabel>(settings, QStringLiteral("Flow Control"), {12, 208, 91, 20});
    QComboBox* flow =
        choiceList(settings, {QStringLiteral("None"), QStringLiteral("/RTS, /CTS")}, {121, 207, 100, 27});

    QGroupBox* pins = groupBox(client, QStringLiteral("General Purpose Pins"), {320, 26, 185, 278});
    pins->setFont(caption16);
    std::array<QCheckBox*, 8> pinBoxes{};
    for (int pin = 0; pin < 8; ++pin) {
        pinBoxes[static_cast<std::size_t>(pin)] = captioned<QCheckBox>(
            pins, QStringLiteral("GP") + QString::number(pin), {37, 31 + 30 * pin, 47, 23});
    }

    QGroupBox* allPins = groupBox(client, QStringLiteral("All ON / OFF"), {320, 336, 185, 145});
    auto* allOn = captioned<QPushButton>(allPins, QStringLiteral("All pin ON"), {56, 43, 78, 23});
    auto* allOff = captioned<QPushButton>(allPins, QStringLiteral("All pin OFF"), {56, 96, 83, 23});
    allOn->setAutoDefault(false);
    allOff->setAutoDefault(false);
    window.setCentralWidget(client);

    auto* statusBar = new QStatusBar(&window);
    statusBar->setFixedHeight(23);
    statusBar->setSizeGripEnabled(false);
    auto* panel = new QLabel(QStringLiteral("Not Connected"), statusBar);
    panel->setAlignment(Qt::AlignCenter);
    statusBar->addWidget(panel, 1);
    window.setStatusBar(statusBar);

    std::vector<QWidget*> tabOrder{vendorId, productId, configure};
    tabOrder.insert(tabOrder.end(), ioMap.begin(), ioMap.end());
    tabOrder.insert(tabOrder.end(), {baudRate, rxLed, txLed, flow});
    tabOrder.insert(tabOrder.end(), pinBoxes.begin(), pinBoxes.end());
    tabOrder.insert(tabOrder.end(), {allOn, allOff});
    for (std::size_t i = 1; i < tabOrder.size(); ++i) {
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    window.setFixedSize(552, 551);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    build(window);
    window.show();
    return application.exec();
}
