#include "keypressedit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace {

// Whether QLineEdit inserts the text of a key press it is given: whatever it would insert must pass
// through the handler. It takes formatting characters (ZWNJ and the like, typed with Ctrl+Shift on some
// layouts) with any modifiers, and printable and private-use characters and surrogate pairs unless Ctrl or
// Ctrl+Shift alone are held. A character beyond 16 bits counts by its first UTF-16 unit, a surrogate.
bool lineEditInserts(Qt::KeyboardModifiers modifiers, const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    const QChar first = text.front();
    if (first.category() == QChar::Other_Format) {
        return true;
    }
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        return false;
    }
    return first.isPrint() || first.category() == QChar::Other_PrivateUse || first.isHighSurrogate();
}

}  // namespace

std::optional<QChar> typedCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        return std::nullopt;  // focus navigation
    }
    // Ctrl without Alt: Ctrl+Alt is AltGr on some layouts, which types the characters it shows.
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier);
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        return QChar(static_cast<char16_t>(key - Qt::Key_A + 1));
    }
    switch (key) {
        case Qt::Key_Backspace:
            return QChar(u'\b');
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QChar(u'\r');
        case Qt::Key_Escape:
            return ctrl ? std::nullopt : std::optional<QChar>(QChar(char16_t{27}));
        default:
            break;
    }
    if (ctrl && !text.isEmpty() &&
        ((text.front() >= QChar(1) && text.front() <= QChar(26)) || text.front().isLetter())) {
        // A letter of a non-Latin layout: the platform found no Latin letter for the key, but may have
        // attached the control code of the letter it stands for; failing that, it is the letter itself.
        return text.front();
    }
    if (lineEditInserts(modifiers, text)) {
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
