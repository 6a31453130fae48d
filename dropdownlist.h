// The window's drop-down lists as the user and a screen reader meet them.
#pragma once

#include <QProxyStyle>

class QAccessibleInterface;

// The style of the drop-down lists, over the application's own: it gives the text the whole width between
// the frame and a narrow arrow, so that every item is read in full at the stored widths (a platform font
// draws "BLINK SLOW" wider than the original's), and makes the rows of the open list 19 pixels high where
// the style draws that list as a menu.
class DropDownListStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    // The arrow's width, from the right edge of the frame, and the pixel height of the open list's rows.
    static constexpr int kArrowWidth = 13;
    static constexpr int kRowHeight = 19;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};

// An accessibility factory (QAccessible::installFactory) for the drop-down lists: each is named by its
// own accessible name and reads its current item as its value. Qt names a list by its current item on this
// platform, so two lists showing "OFF" would both be called "OFF".
QAccessibleInterface* dropDownListAccessible(const QString& className, QObject* object);
