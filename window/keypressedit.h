// A single-line edit that reports each typed character to a handler before it is inserted.
#pragma once

#include <QChar>
#include <QLineEdit>
#include <optional>

class QKeyEvent;

// The character a key press types, or nullopt for keys that type none (Tab, Delete, arrows, Insert,
// function keys, lone modifiers, Ctrl with a digit or punctuation, which QLineEdit ignores). Built from the
// key and its modifiers, because platforms disagree on the text they attach: X11 gives "\x16" for Ctrl+V,
// QTest gives "v".
//   Backspace -> 8; Return and Enter -> 13, with or without Ctrl; Escape without Ctrl -> 27;
//   Ctrl+letter (without Alt) -> the letter's control code, 1 to 26, from the key's Latin letter or else
//   from the control code in the text; a non-Latin letter with neither -> the letter;
//   any other text that QLineEdit would insert -> its first UTF-16 unit.
std::optional<QChar> typedCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text);

class KeyPressEdit : public QLineEdit {
    Q_OBJECT

  public:
    using QLineEdit::QLineEdit;

  signals:
    // Emitted for every typed character, before the edit sees it. A receiver that sets Key to code 0
    // cancels it; one that replaces it has the replacement inserted instead.
    void KeyPress(QObject* Sender, QChar& Key);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Text committed by an input method is typed too: each of its characters goes through KeyPress.
    void inputMethodEvent(QInputMethodEvent* event) override;
};
