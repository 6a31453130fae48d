/*
 * Adjusts combo boxes in two independent ways. The style overrides replace only the arrow, text
 * field and menu-row measurements, leaving the rest to the base style. The accessibility factory
 * wraps a non-editable combo box in an interface that reads its state from the widget on each
 * call, so no copy needs updating.
 */
#include "dropdownlist.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QStyleOptionComplex>

QRect DropDownListStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl subControl, const QWidget* widget) const {
    if (control != CC_ComboBox || (subControl != SC_ComboBoxArrow && subControl != SC_ComboBoxEditField)) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const QRect box = option->rect;
    const int frame = proxy()->pixelMetric(PM_ComboBoxFrameWidth, option, widget);
    // QRect::right() is left + width - 1, hence the + 1. For a box 100 wide at x = 0 with a frame
    // of 2, the arrow covers 87 to 99 and the field 2 to 86.
    const QRect arrow(box.right() - kArrowWidth + 1, box.top(), kArrowWidth, box.height());
    const QRect field(box.left() + frame, box.top() + frame, arrow.left() - box.left() - frame,
                      box.height() - 2 * frame);
    // The rectangles are computed left to right; visualRect mirrors them within the box for
    // right-to-left layouts.
    return visualRect(option->direction, box, subControl == SC_ComboBoxArrow ? arrow : field);
}

QSize DropDownListStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                          const QWidget* widget) const {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    // A list drawn as a menu sizes its rows as menu items, asking with the list itself as the widget.
    if (type == CT_MenuItem && qobject_cast<const QComboBox*>(widget) != nullptr) {
        // Only the height is replaced; the width still comes from the base style, which measures
        // the contents.
        result.setHeight(kRowHeight);
    }
    return result;
}

namespace {

class DropDownListInterface : public QAccessibleWidget {
  public:
    explicit DropDownListInterface(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return list()->currentText();
        }
        const QString text = QAccessibleWidget::text(t);
        // The current item stands in as the name only when the base class finds none.
        return t == QAccessible::Name && text.isEmpty() ? list()->currentText() : text;
    }

    // Its one child is the open list with the items.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Compares the underlying objects, not the interface pointers, and returns -1 for null or
        // anything but the view.
        return child != nullptr && child->object() == list()->view() ? 0 : -1;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // Both actions toggle the popup, depending on whether the view is visible; other actions
        // go to the base class.
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (list()->view()->isVisible()) {
            list()->hidePopup();
        } else {
            list()->showPopup();
        }
    }

  private:
    // The cast holds because the constructor accepts only a QComboBox.
    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

}  // namespace

QAccessibleInterface* dropDownListAccessible(const QString& className, QObject* object) {
    auto* list = qobject_cast<QComboBox*>(object);
    // Editable lists, which this program has none of, keep Qt's own interface.
    if (className != QStringLiteral("QComboBox") || list == nullptr || list->isEditable()) {
        // Returning null lets Qt go on to its other factories.
        return nullptr;
    }
    return new DropDownListInterface(list);
}
