#include "lineeditaccessible.h"

#include <QAccessibleWidget>
#include <QLineEdit>
#include <algorithm>

namespace {

// A field selects its whole text when the focus arrives by the keyboard and drops the selection when the
// focus leaves. A screen reader hears of each before it hears of the focus itself, and speaks them about
// the wrong field: "Text unselected." of the field just left, and the new field's text as a selection
// before its label. It reads the selection of the field it comes to by itself, so the selection changes
// that a change of focus makes are not sent on; all others are.
class FocusSelections : public QObject {
  public:
    static FocusSelections& instance() {
        static FocusSelections* selections = new FocusSelections;  // lives as long as the program
        return *selections;
    }

    void watch(QLineEdit* edit) { edit->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            changing_ = watched;
            // Past the change: the edit handles the focus event at once, within this turn of the loop.
            QMetaObject::invokeMethod(
                this, [this] { changing_ = nullptr; }, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    FocusSelections() { previous_ = QAccessible::installUpdateHandler(&FocusSelections::update); }

    static void update(QAccessibleEvent* event) {
        FocusSelections& self = instance();
        if (event->type() == QAccessible::TextSelectionChanged && event->object() != nullptr &&
            event->object() == self.changing_) {
            return;
        }
        if (self.previous_ != nullptr) {
            self.previous_(event);
            return;
        }
        // Without a handler of its own, Qt hands each event to the platform's bridge.
        QAccessible::installUpdateHandler(nullptr);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(&FocusSelections::update);
    }

    QObject* changing_ = nullptr;
    QAccessible::UpdateHandler previous_ = nullptr;
};

class LineEditInterface : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
  public:
    explicit LineEditInterface(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {
        FocusSelections::instance().watch(edit);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (type == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return shown();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = edit()->isReadOnly();
        state.editable = !edit()->isReadOnly();
        state.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        state.selectableText = true;
        return state;
    }

    // --- text ---
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && edit()->hasSelectedText()) {
            *startOffset = edit()->selectionStart();
            *endOffset = edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) {
            edit()->deselect();
        }
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) {
            edit()->setSelection(startOffset, endOffset - startOffset);
        }
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        const QString all = shown();
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(shown().size()); }
    // Measured from the cursor, where the edit itself says it draws it, so the margins and the scroll
    // are the edit's own.
    QRect characterRect(int offset) const override {
        const QString all = edit()->displayText();
        if (offset < 0 || offset >= all.size()) {
            return {};
        }
        const QRect cursor = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QFontMetrics metrics = edit()->fontMetrics();
        const int x = cursor.left() + metrics.horizontalAdvance(all.left(offset)) -
                      metrics.horizontalAdvance(all.left(edit()->cursorPosition()));
        const QRect local(x, cursor.top(), metrics.horizontalAdvance(all.at(offset)), cursor.height());
        return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = edit()->mapFromGlobal(point);
        return edit()->rect().contains(local) ? edit()->cursorPositionAt(local) : -1;
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }
    // The text has no attributes of its own: one run over all of it, whatever the offset.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // --- editing, as a whole new text, as if typed over the old ---
    void deleteText(int startOffset, int endOffset) override {
        QString all = edit()->text();
        all.remove(startOffset, endOffset - startOffset);
        edit()->setText(all);
    }
    void insertText(int offset, const QString& text) override {
        QString all = edit()->text();
        all.insert(offset, text);
        edit()->setText(all);
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        QString all = edit()->text();
        all.replace(startOffset, endOffset - startOffset, text);
        edit()->setText(all);
    }

  private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
    // What the field shows: a hidden text is not read out.
    QString shown() const {
        return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : edit()->displayText();
    }
};

}  // namespace

QAccessibleInterface* lineEditAccessible(const QString& className, QObject* object) {
    auto* edit = qobject_cast<QLineEdit*>(object);
    if (className != QStringLiteral("QLineEdit") || edit == nullptr) {
        return nullptr;
    }
    return new LineEditInterface(edit);
}
