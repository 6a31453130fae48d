#include "keypressedit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

std::optional<QChar> typedCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        return std::nullopt;  // focus navigation
    }
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    if (ctrl && !alt) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            return QChar(static_cast<char16_t>(key - Qt::Key_A + 1));
        }
        return std::nullopt;
    }
    switch (key) {
        case Qt::Key_Backspace:
            return QChar(u'\b');
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QChar(u'\r');
        case Qt::Key_Escape:
            return QChar(char16_t{27});
        default:
            break;
    }
    // Whatever QLineEdit would insert must pass through the handler, so any printable text counts, and so
    // does a character beyond 16 bits: its first UTF-16 unit is a surrogate, not printable on its own, yet
    // QLineEdit inserts the pair (cut to half of it by a length limit of 1).
    if (!text.isEmpty() && (text.front().isPrint() || text.front().isHighSurrogate())) {
        return text.front();
    }
    return std::nullopt;
}

void KeyPressEdit::keyPressEvent(QKeyEvent* event) {
    const auto typed = typedCharacter(event->key(), event->modifiers(), event->text());
    if (!typed) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QChar key = *typed;
    emit KeyPress(this, key);
    if (key.isNull()) {
        event->accept();
        return;
    }
    if (key != *typed) {
        insert(QString(key));
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void KeyPressEdit::inputMethodEvent(QInputMethodEvent* event) {
    const QString committed = event->commitString();
    if (committed.isEmpty()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QString kept;
    for (const QChar typed : committed) {
        QChar key = typed;
        emit KeyPress(this, key);
        if (!key.isNull()) {
            kept += key;
        }
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    event->accept();
}
