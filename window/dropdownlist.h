// The window's drop-down lists as the user and a screen reader meet them.
#pragma once

#include <QAccessible>
#include <QComboBox>
#include <QProxyStyle>

class QAbstractItemView;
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

// A choice-only list whose open part tells a screen reader the current item at every moment. Qt reads a
// list to the accessibility bus as its label (the buddy's relation) and its current item (its name), and
// shows its items as the children of its open part. That part marks as selected what its own selection
// holds, and as focused its own current row: left to Qt, nothing is selected until the list is first
// opened, and after that the last row it showed stays selected and focused, whichever way the value
// changes while it is closed. So the selection follows the value, and the open part keeps no current row
// while it is closed: then the list alone has the focus.
//
// The open part is built on first need: when accessibility comes on (Qt learns of it from the bus only
// after the window is built), or when the list first opens. Without a screen reader, start-up does not
// pay for three of them.
class DropDownList : public QComboBox, private QAccessible::ActivationObserver {
    Q_OBJECT

  public:
    explicit DropDownList(QWidget* parent = nullptr);
    ~DropDownList() override;

    DropDownList(const DropDownList&) = delete;
    DropDownList& operator=(const DropDownList&) = delete;

    void showPopup() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void accessibilityActiveChanged(bool active) override;
    // The open part's list, built and watched on first call.
    QAbstractItemView* items();
    // Marks the current item selected, and only selected, in the open part; while that part is closed it
    // keeps no current row.
    void selectCurrentItem(bool open);

    QWidget* popup_ = nullptr;  // the open part's window, once built
    bool closing_ = false;      // the open part has just closed, on a choice perhaps
};

// The accessibility factory (QAccessible::installFactory) for a DropDownList. Qt's own reads the value
// only as the list's name, which screen readers on this platform do not speak: they take a list's value
// from its text. So the list also offers its current item as a text, wholly selected as the shown value
// of a closed list is, and a change of value reaches them as new text.
QAccessibleInterface* dropDownListAccessible(const QString& className, QObject* object);
