#include "dropdownlist.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QStyleOptionComboBox>
#include <algorithm>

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
        // The new value as new text, which screen readers speak since it is the selected text. Inserted
        // only: the old value's removal would be spoken too, as the selection's. Not for a choice in the
        // open part: the list is read anew, value and all, as the focus comes back to it.
        if (QAccessible::isActive() && !closing_) {
            QAccessibleTextInsertEvent inserted(this, 0, currentText());
            QAccessible::updateAccessibility(&inserted);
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
        items->installEventFilter(this);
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
        closing_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                closing_ = false;
                selectCurrentItem(popup_->isVisible());
            },
            Qt::QueuedConnection);
    }
    // Opened, the list has the focus and its current row is the value; a screen reader hears of the row
    // only when the row changes, so it is told of it once the list's own focus has been told.
    if (watched == view() && event->type() == QEvent::FocusIn && QAccessible::isActive()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                const QModelIndex current = view()->currentIndex();
                if (view()->hasFocus() && current.isValid()) {
                    QAccessibleEvent focus(view(), QAccessible::Focus);
                    focus.setChild(current.row());
                    QAccessible::updateAccessibility(&focus);
                }
            },
            Qt::QueuedConnection);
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

namespace {

class DropDownListInterface : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit DropDownListInterface(DropDownList* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    // The list is named by its value, as Qt names it, and labelled by its buddy through the relation.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value || (t == QAccessible::Name && list()->accessibleName().isEmpty())) {
            return list()->currentText();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = list()->view()->isVisible();
        return state;
    }

    // The one child is the open part's list of items.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == list()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString& action) override {
        if (action != QAccessibleActionInterface::showMenuAction() &&
            action != QAccessibleActionInterface::pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (list()->view()->isVisible()) {
            list()->hidePopup();
        } else {
            list()->showPopup();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The text: the current item, read-only and wholly selected.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = selectionIndex == 0 ? characterCount() : 0;
    }
    int selectionCount() const override { return characterCount() > 0 ? 1 : 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        const QString value = list()->currentText();
        startOffset = std::clamp(startOffset, 0, int(value.size()));
        endOffset = endOffset < 0 ? int(value.size()) : std::clamp(endOffset, startOffset, int(value.size()));
        return value.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(list()->currentText().size()); }
    QRect characterRect(int offset) const override {
        const QString value = list()->currentText();
        if (offset < 0 || offset >= value.size()) {
            return {};
        }
        const QRect field = editField();
        const QFontMetrics metrics = list()->fontMetrics();
        const int x = metrics.horizontalAdvance(value.left(offset));
        const QRect local(field.left() + x, field.top(), metrics.horizontalAdvance(value.at(offset)),
                          field.height());
        return QRect(list()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QString value = list()->currentText();
        const QPoint local = list()->mapFromGlobal(point);
        const QRect field = editField();
        if (!field.contains(local)) {
            return -1;
        }
        const QFontMetrics metrics = list()->fontMetrics();
        for (int i = 0; i < value.size(); ++i) {
            if (local.x() < field.left() + metrics.horizontalAdvance(value.left(i + 1))) {
                return i;
            }
        }
        return -1;
    }
    void scrollToSubstring(int, int) override {}  // the whole value is always shown
    // One run without attributes over the whole text.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

  private:
    DropDownList* list() const { return static_cast<DropDownList*>(widget()); }
    QRect editField() const {
        QStyleOptionComboBox option;
        option.initFrom(list());
        option.editable = false;
        option.currentText = list()->currentText();
        return list()->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                               list());
    }
};

}  // namespace

QAccessibleInterface* dropDownListAccessible(const QString& className, QObject* object) {
    auto* list = qobject_cast<DropDownList*>(object);
    if (className != QStringLiteral("DropDownList") || list == nullptr) {
        return nullptr;
    }
    return new DropDownListInterface(list);
}
