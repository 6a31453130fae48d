// The main window as built: its controls, defaults, geometry, fonts, size and keyboard order.
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStyleOptionComboBox>

#include "recorded_window.h"

namespace {

using Window = RecordedWindowTest;

// Left, top, width, height in the parent's client area; for a group box that is inside its frame.
struct Placement {
    // The widget's objectName, by which findChild looks it up in the form.
    const char* name;
    int left, top, width, height;
};

// Where a group box's client area starts inside the box: the frame's side width and the caption.
constexpr QPoint kGroupClientOffset{2, 16};

// Qt counts a child's position from the corner of the group box, frame and caption included, so
// the offset is taken off to compare with the stored numbers. VendorIDEdit at (120, 32) in its box
// gives (118, 16). A widget whose direct parent is not a group box keeps its position as it is.
QPoint clientPos(const QWidget* w) {
    const QPoint pos = w->pos();
    return qobject_cast<const QGroupBox*>(w->parentWidget()) != nullptr ? pos - kGroupClientOffset : pos;
}

// Captioned controls that size to their captions keep at least their stored size and grow, never
// clipping, where this platform's font draws the caption wider. Every other control keeps its size.
void expectSize(const QWidget* w, QSize stored) {
    // Labels, check boxes and the two buttons AllOnButton and AllOffButton, which are recognised
    // by their common name prefix. Button1 also has a caption but is held to its exact size.
    const bool fitsCaption = qobject_cast<const QLabel*>(w) != nullptr ||
                             qobject_cast<const QCheckBox*>(w) != nullptr ||
                             w->objectName().startsWith(QStringLiteral("AllO"));
    if (fitsCaption) {
        // expandedTo takes the larger value in each direction separately: a stored 47 by 23 with a
        // hint of 52 by 20 makes 52 by 23.
        EXPECT_EQ(w->size(), stored.expandedTo(w->sizeHint())) << w->objectName().toStdString();
    } else {
        EXPECT_EQ(w->size(), stored) << w->objectName().toStdString();
    }
}

TEST_F(Window, ControlsSitWhereTheWindowDefinitionPutsThem) {
    const std::vector<Placement> placements = {
        {"ConnectGroupBox", 20, 26, 281, 144},
        {"Button1", 44, 464, 228, 48},
        {"GroupBox1", 20, 178, 281, 264},
        {"GroupBox2", 320, 26, 185, 278},
        {"GroupBox3", 320, 336, 185, 145},
        {"Label1", 30, 23, 74, 20},
        {"VendorIDEdit", 118, 16, 56, 27},
        {"Label3", 180, 19, 10, 20},
        {"Label2", 30, 72, 77, 20},
        {"ProductIDEdit", 118, 65, 56, 27},
        {"Label4", 180, 69, 10, 20},
        {"Label5", 12, 28, 48, 20},
        {"Label14", 6, 75, 67, 20},
        {"BaudRateEdit", 118, 70, 88, 27},
        {"Label15", 6, 113, 95, 20},
        {"RxLEDModeCombo", 118, 112, 120, 27},
        {"Label16", 6, 152, 95, 20},
        {"TxLEDModeCombo", 118, 151, 120, 27},
        {"Label17", 10, 192, 91, 20},
        {"FlowControlCombo", 119, 191, 100, 27},
        {"AllOnButton", 54, 27, 78, 23},
        {"AllOffButton", 54, 80, 83, 23},
    };
    for (const Placement& p : placements) {
        auto* w = form->findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(clientPos(w), QPoint(p.left, p.top)) << p.name;
        expectSize(w, QSize(p.width, p.height));
    }
    // k counts columns from the left, so bits fall while label numbers rise. Column 0 pairs
    // IOMap7Edit at x 70 with Label6 at x 77; column 7 pairs IOMap0Edit at 70 + 168 = 238 with
    // Label13 at 245.
    for (int k = 0; k < 8; ++k) {
        const int bit = 7 - k;
        auto* edit = form->findChild<QLineEdit*>(QStringLiteral("IOMap%1Edit").arg(bit));
        auto* label = form->findChild<QLabel*>(QStringLiteral("Label%1").arg(6 + k));
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(edit->parentWidget(), form->GroupBox1);
        EXPECT_EQ(clientPos(edit), QPoint(70 + 24 * k, 24)) << bit;
        EXPECT_EQ(edit->size(), QSize(20, 27));
        // Each bit's number stands above its field, left to right from bit 7.
        EXPECT_EQ(label->text(), QString::number(bit));
        EXPECT_EQ(clientPos(label), QPoint(77 + 24 * k, 6));
        expectSize(label, QSize(8, 17));
    }
    // The pins run downwards at a pitch of 30 pixels, from GP0 at y 15 to GP7 at 15 + 210 = 225.
    for (int n = 0; n < 8; ++n) {
        QCheckBox* box = form->findChild<QCheckBox*>(QStringLiteral("GP%1CheckBox").arg(n));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parentWidget(), form->GroupBox2);
        EXPECT_EQ(clientPos(box), QPoint(35, 15 + 30 * n));
        expectSize(box, QSize(47, 23));
    }
    // The bar ends at 528 + 23 = 551, the bottom edge of the fixed client area.
    EXPECT_EQ(form->StatusBar->geometry(), QRect(0, 528, 552, 23));
    // The one panel stretches across the bar, so its centred text sits in the middle of the window.
    const QRect panel = form->StatusPanel->geometry();
    // Up to 8 pixels may go to the bar's own margins, and the centre may be off by one because
    // both halves are rounded to whole pixels.
    EXPECT_GE(panel.width(), form->StatusBar->width() - 8);
    EXPECT_LE(std::abs(panel.center().x() - form->StatusBar->width() / 2), 1);
}

TEST_F(Window, StartsWithTheDefaults) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Kelvaro v1.01 - Vrelk"));
    EXPECT_EQ(status(), QStringLiteral("Not Connected"));
    // The alignment value also carries vertical flags, so the mask leaves just the horizontal part
    // to compare.
    EXPECT_EQ(form->StatusPanel->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_FALSE(form->StatusBar->isSizeGripEnabled());

    EXPECT_EQ(form->VendorIDEdit->text(), QStringLiteral("04D8"));
    EXPECT_EQ(form->VendorIDEdit->maxLength(), 4);
    EXPECT_EQ(form->ProductIDEdit->text(), QStringLiteral("00DF"));
    EXPECT_EQ(form->ProductIDEdit->maxLength(), 4);
    EXPECT_EQ(form->BaudRateEdit->text(), QStringLiteral("9600"));
    // Compared with a fresh QLineEdit instead of a number, so the check follows whatever default
    // Qt has.
    EXPECT_EQ(form->BaudRateEdit->maxLength(), QLineEdit().maxLength()) << "no limit of its own";
    for (const QLineEdit* edit : {form->IOMap0Edit, form->IOMap1Edit, form->IOMap2Edit, form->IOMap3Edit,
                                  form->IOMap4Edit, form->IOMap5Edit, form->IOMap6Edit, form->IOMap7Edit}) {
        // One character at most: this limit is why a typed digit has to replace the old one
        // instead of being added to it.
        EXPECT_EQ(edit->text(), QStringLiteral("0"));
        EXPECT_EQ(edit->maxLength(), 1);
        EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }

    // The order counts as well as the words, since the lists are compared item by item. Index 0,
    // where each list starts, is "OFF" here and "None" for the flow control.
    const QStringList led = {"OFF", "ON", "TOGGLE", "BLINK SLOW", "BLINK FAST"};
    for (const QComboBox* combo : {form->RxLEDModeCombo, form->TxLEDModeCombo, form->FlowControlCombo}) {
        EXPECT_FALSE(combo->isEditable());
        EXPECT_EQ(combo->currentIndex(), 0);
    }
    auto items = [](const QComboBox* combo) {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i) {
            texts << combo->itemText(i);
        }
        return texts;
    };
    EXPECT_EQ(items(form->RxLEDModeCombo), led);
    EXPECT_EQ(items(form->TxLEDModeCombo), led);
    EXPECT_EQ(items(form->FlowControlCombo), QStringList({"None", "/RTS, /CTS"}));

    for (int n = 0; n < 8; ++n) {
        QCheckBox* box = form->findChild<QCheckBox*>(QStringLiteral("GP%1CheckBox").arg(n));
        EXPECT_EQ(box->text(), QStringLiteral("GP%1").arg(n));
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isTristate());
    }
    EXPECT_EQ(form->Button1->text(), QStringLiteral("Configure and Connect"));
    EXPECT_EQ(form->AllOnButton->text(), QStringLiteral("All pin ON"));
    EXPECT_EQ(form->AllOffButton->text(), QStringLiteral("All pin OFF"));
    EXPECT_EQ(form->ConnectGroupBox->title(), QStringLiteral("VID / PID"));
    EXPECT_EQ(form->GroupBox1->title(), QStringLiteral("Settings"));
    EXPECT_EQ(form->GroupBox2->title(), QStringLiteral("General Purpose Pins"));
    EXPECT_EQ(form->GroupBox3->title(), QStringLiteral("All ON / OFF"));
}

// The window's own font is bold, and children inherit it. A row with bold false therefore shows
// that the control, or the box around it, turned the weight off, and a pixel size of 0 marks a
// widget that kept the inherited size.
TEST_F(Window, FontsFollowTheWindowDefinition) {
    struct FontCase {
        const QWidget* widget;
        int pixelSize;  // 0: the window's own font
        bool bold;
    };
    const std::vector<FontCase> cases = {
        {form->ConnectGroupBox, 16, false},  {form->VendorIDEdit, 16, false},
        {form->Label1, 16, false},           {form->Button1, 16, true},
        {form->GroupBox1, 16, false},        {form->IOMap7Edit, 16, false},
        {form->Label6, 13, false},           {form->Label13, 13, false},
        {form->FlowControlCombo, 16, false}, {form->GroupBox2, 16, false},
        {form->GP5CheckBox, 16, false},      {form->GroupBox3, 0, true},
        {form->AllOnButton, 0, true},        {form->AllOffButton, 0, true},
        {form->StatusPanel, 0, true},
    };
    for (const FontCase& c : cases) {
        const QFont font = c.widget->font();
        if (c.pixelSize != 0) {
            EXPECT_EQ(font.pixelSize(), c.pixelSize) << c.widget->objectName().toStdString();
        } else {
            // A font sized in pixels reports a point size of -1, so a pixel size set on one of
            // these widgets shows up here as long as the window's font is sized in points.
            EXPECT_EQ(font.pointSizeF(), form->font().pointSizeF()) << c.widget->objectName().toStdString();
        }
        EXPECT_EQ(font.bold(), c.bold) << c.widget->objectName().toStdString();
    }
    EXPECT_TRUE(form->font().bold());
}

// A list as it draws itself showing `text`, at its own height and the given width.
QImage drawList(const QComboBox* list, const QString& text, int width) {
    // The style paints straight into an image, so the list can be drawn at any width and with any
    // text without changing the widget. initFrom takes over its state, palette and font metrics,
    // and the rectangle is then replaced by the wanted one.
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.rect = QRect(0, 0, width, list->height());
    option.currentText = text;
    option.editable = false;
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Without the fill, two pictures of the same list could
    // differ wherever the style paints nothing.
    image.fill(Qt::white);
    QPainter painter(&image);
    // A painter on an image does not start with the widget's font, and the text has to be as wide
    // as the list's own font metrics say.
    painter.setFont(list->font());
    // Frame and arrow first, then the text, which the frame's background would otherwise cover.
    list->style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, list);
    list->style()->drawControl(QStyle::CE_ComboBoxLabel, &option, &painter, list);
    return image;
}

// Checks each item twice: by calculation, that its width fits the room the style leaves for text,
// and by picture, that nothing of it is missing when drawn at the real width.
TEST_F(Window, EveryItemOfTheListsIsReadInFull) {
    for (const QComboBox* list : {form->RxLEDModeCombo, form->TxLEDModeCombo, form->FlowControlCombo}) {
        const std::string name = list->objectName().toStdString();
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = false;
        const QRect field =
            list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        const QRect arrow =
            list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, list);
        EXPECT_TRUE(list->rect().contains(field)) << name;
        // The text area must end before the arrow begins, or a long item could run underneath it.
        EXPECT_LT(field.right(), arrow.left()) << name;
        for (int i = 0; i < list->count(); ++i) {
            const QString item = list->itemText(i);
            // The style draws the item one pixel in from each side of its field.
            const int room = field.width() - 2;
            EXPECT_LE(list->fontMetrics().horizontalAdvance(item), room)
                << name << " cuts '" << item.toStdString() << "' at " << room << " pixels";
            // Drawn at the stored width, the item shows as it does with all the room it could want.
            const QImage stored = drawList(list, item, list->width());
            const QImage roomy = drawList(list, item, 4 * list->width());
            // The part of the picture up to the end of the text. With the field starting at x 4
            // and an item 60 pixels wide, it spans 4 + 1 + 60 = 65 pixels from the left edge. The
            // rest is left out because the arrow and the right edge stand elsewhere in the wider
            // picture.
            const QRect text(0, field.top(), field.left() + 1 + list->fontMetrics().horizontalAdvance(item),
                             field.height());
            EXPECT_EQ(stored.copy(text), roomy.copy(text))
                << name << " draws '" << item.toStdString() << "' cut";
        }
    }
}

TEST_F(Window, TheOpenListsRowsAreNineteenPixelsHigh) {
    for (QComboBox* list : {form->RxLEDModeCombo, form->TxLEDModeCombo, form->FlowControlCombo}) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        // The hint tells whether the style opens the list as a menu-like popup. The row height is
        // only checked for styles that do.
        if (!list->style()->styleHint(QStyle::SH_ComboBox_Popup, &option, list)) {
            continue;  // a style that draws the open list as a plain list sizes its rows itself
        }
        // The rows are measured while the list is open, when its view is laid out at its real
        // size. It is closed again before the next list opens.
        list->showPopup();
        for (int i = 0; i < list->count(); ++i) {
            const QRect row = list->view()->visualRect(list->model()->index(i, 0));
            EXPECT_EQ(row.height(), 19) << list->objectName().toStdString() << " row " << i;
        }
        EXPECT_LE(list->fontMetrics().height(), 19) << "the text fits its row";
        list->hidePopup();
    }
}

TEST_F(Window, HasAFixedClientSizeAndNoMaximise) {
    EXPECT_EQ(form->size(), QSize(552, 551));
    // Equal minimum and maximum sizes are what fixes the window, so Qt clamps the resize request
    // further down to the same 552 by 551.
    EXPECT_EQ(form->minimumSize(), QSize(552, 551));
    EXPECT_EQ(form->maximumSize(), QSize(552, 551));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));

    form->resize(800, 700);  // what a window manager's resize asks for
    EXPECT_EQ(form->size(), QSize(552, 551));
    // Only maximising is taken away; the window must still minimise.
    form->showMinimized();
    EXPECT_TRUE(form->isMinimized());
}

TEST_F(Window, TabWalksTheWholeOrderAndWrapsAround) {
    const QStringList order = {
        "VendorIDEdit", "ProductIDEdit", "Button1",        "IOMap7Edit",     "IOMap6Edit",
        "IOMap5Edit",   "IOMap4Edit",    "IOMap3Edit",     "IOMap2Edit",     "IOMap1Edit",
        "IOMap0Edit",   "BaudRateEdit",  "RxLEDModeCombo", "TxLEDModeCombo", "FlowControlCombo",
        "GP0CheckBox",  "GP1CheckBox",   "GP2CheckBox",    "GP3CheckBox",    "GP4CheckBox",
        "GP5CheckBox",  "GP6CheckBox",   "GP7CheckBox",    "AllOnButton",    "AllOffButton"};
    form->VendorIDEdit->setFocus(Qt::OtherFocusReason);
    QStringList walked = {focusedName()};
    // One Tab for each of the 25 names. With the starting field this records 26 entries, and the
    // last must be the first field again.
    for (int i = 0; i < order.size(); ++i) {
        key(Qt::Key_Tab);
        walked << focusedName();
    }
    EXPECT_EQ(walked, order + QStringList{"VendorIDEdit"});

    // The focus is back on VendorIDEdit here, so one step backwards has to wrap to the end of the
    // order.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), QStringLiteral("AllOffButton"));
    EXPECT_TRUE(recording::calls().empty()) << "walking the focus calls nothing";
}

// Covers a focused button as well as a text field: Return and Enter must not click the button that
// has the focus, nor trigger another one as a default button.
TEST_F(Window, EnterAndEscapePressNoButton) {
    for (QWidget* w : std::initializer_list<QWidget*>{form->Button1, form->BaudRateEdit, form->AllOnButton}) {
        w->setFocus(Qt::TabFocusReason);
        // The keys are sent inside dismissingBoxes, so a message box opened by an unwanted click
        // would turn up in its result instead of going unnoticed.
        const auto boxes = dismissingBoxes([] {
            key(Qt::Key_Return);
            key(Qt::Key_Enter);
            key(Qt::Key_Escape);
        });
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_TRUE(recording::calls().empty());
    // Escape closes an ordinary dialog; this window has to stay open.
    EXPECT_TRUE(form->isVisible());
}

// The form already exists when the test body starts, so a call recorded at this point could only
// come from setting the window up.
TEST_F(Window, LoadingTheWindowCallsNothing) {
    EXPECT_TRUE(recording::calls().empty());
}

}  // namespace
