#include "dropdownlist.h"

#include <QAbstractItemView>
#include <QStyleOptionComplex>

QRect DropDownListStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl subControl, const QWidget* widget) const {
    if (control != CC_ComboBox || (subControl != SC_ComboBoxArrow && subControl != SC_ComboBoxEditField)) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const QRect box = option->rect;
    const int frame = proxy()->pixelMetric(PM_ComboBoxFrameWidth, option, widget);
    const QRect arrow(box.right() - kArrowWidth + 1, box.top(), kArrowWidth, box.height());
    const QRect field(box.left() + frame, box.top() + frame, arrow.left() - box.left() - frame,
                      box.height() - 2 * frame);
    return visualRect(option->direction, box, subControl == SC_ComboBoxArrow ? arrow : field);
}

QSize DropDownListStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                          const QWidget* widget) const {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    // A list drawn as a menu sizes its rows as menu items, asking with the list itself as the widget.
    if (type == CT_MenuItem && qobject_cast<const QComboBox*>(widget) != nullptr) {
        result.setHeight(kRowHeight);
    }
    return result;
}

DropDownList::DropDownList(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (popup_ != nullptr || QAccessible::isActive()) {
            selectCurrentItem(popup_ != nullptr && popup_->isVisible());
        }
    });
    QAccessible::installActivationObserver(this);
}

DropDownList::~DropDownList() {
    QAccessible::removeActivationObserver(this);
}

void DropDownList::accessibilityActiveChanged(bool active) {
    if (active) {
        selectCurrentItem(popup_ != nullptr && popup_->isVisible());
    }
}

QAbstractItemView* DropDownList::items() {
    QAbstractItemView* items = view();
    if (popup_ == nullptr) {
        popup_ = items->parentWidget();
        popup_->installEventFilter(this);
    }
    return items;
}

void DropDownList::showPopup() {
    items();  // watched from the first opening on
    QComboBox::showPopup();
}

bool DropDownList::eventFilter(QObject* watched, QEvent* event) {
    // However the open part closed (a choice, Escape, a click elsewhere), the row it last highlighted is
    // neither the value nor focused any more. Set right after the list has taken the choice: Qt closes the
    // open part first and then reads the chosen row from that part's current row.
    if (watched == popup_ && event->type() == QEvent::Hide) {
        QMetaObject::invokeMethod(
            this, [this] { selectCurrentItem(popup_->isVisible()); }, Qt::QueuedConnection);
    }
    return QComboBox::eventFilter(watched, event);
}

void DropDownList::selectCurrentItem(bool open) {
    QItemSelectionModel* selection = items()->selectionModel();
    const QModelIndex current = model()->index(currentIndex(), modelColumn(), rootModelIndex());
    // select(), not setCurrentIndex(): a current row is marked focused, beside the list that has the focus.
    selection->select(current, QItemSelectionModel::ClearAndSelect);
    if (!open) {
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}
