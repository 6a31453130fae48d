// The IO-map fields: only "0" and "1" are typed in, and the focus walks from bit 7 to bit 0.
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "keypressedit.h"
#include "recorded_window.h"

namespace {

using Typing = RecordedWindowTest;
using Calls = RecordedWindowTest::Calls;

// Checks the function that decides which key presses count as characters and so go through the
// filter. An empty result means the key is left to the edit field, as with Tab, Delete and the
// arrows. Where the platform supplies no text or the wrong one, the key decides: Ctrl+V gives 22,
// since V is the 22nd letter, whether the text is the control code or "v".
TEST(TypedCharacter, ComesFromTheKeyAndItsModifiers) {
    struct KeyCase {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<char16_t> expected;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const std::vector<KeyCase> cases = {
        {Qt::Key_1, none, "1", u'1'},
        {Qt::Key_1, Qt::KeypadModifier, "1", u'1'},
        {Qt::Key_A, none, "a", u'a'},
        {Qt::Key_A, Qt::ShiftModifier, "A", u'A'},
        {Qt::Key_Space, none, " ", u' '},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", u'!'},
        {Qt::Key_Backspace, none, "\b", u'\b'},
        {Qt::Key_Backspace, none, "", u'\b'},
        {Qt::Key_Return, none, "\r", u'\r'},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", u'\r'},
        {Qt::Key_Escape, none, "\x1b", char16_t{27}},
        // Ctrl+letter: X11 attaches the control code, QTest the letter; both give the control code.
        {Qt::Key_V, Qt::ControlModifier, "\x16", char16_t{22}},
        {Qt::Key_V, Qt::ControlModifier, "v", char16_t{22}},
        {Qt::Key_A, Qt::ControlModifier, "", char16_t{1}},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "Z", char16_t{26}},
        {Qt::Key_C, Qt::ControlModifier, "\x03", char16_t{3}},
        {Qt::Key_1, Qt::AltModifier, "1", u'1'},  // QLineEdit would insert it, so it is filtered
        {Qt::Key_1, Qt::ControlModifier, "1", std::nullopt},
        {Qt::Key_Tab, none, "\t", std::nullopt},
        {Qt::Key_Backtab, Qt::ShiftModifier, "", std::nullopt},
        {Qt::Key_Delete, none, "\x7f", std::nullopt},
        {Qt::Key_Delete, Qt::ShiftModifier, "", std::nullopt},
        {Qt::Key_Insert, Qt::ShiftModifier, "", std::nullopt},
        {Qt::Key_Left, none, "", std::nullopt},
        {Qt::Key_Home, none, "", std::nullopt},
        {Qt::Key_F1, none, "", std::nullopt},
        {Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt},
        {Qt::Key_Menu, none, "", std::nullopt},
    };
    for (const KeyCase& c : cases) {
        const std::optional<QChar> typed = typedCharacter(c.key, c.modifiers, c.text);
        // Stops on a mismatch, so once typed holds a value below, the expected one does too and
        // both can be read.
        ASSERT_EQ(typed.has_value(), c.expected.has_value()) << std::hex << c.key;
        if (typed) {
            EXPECT_EQ(typed->unicode(), *c.expected) << std::hex << c.key;
        }
    }
}

// Bit 7 comes first, as on the form. The brackets keep an empty field visible as [] instead of
// letting it vanish from the text.
QString ioMapTexts(TForm1& form) {
    QString texts;
    for (QLineEdit* e : {form.IOMap7Edit, form.IOMap6Edit, form.IOMap5Edit, form.IOMap4Edit, form.IOMap3Edit,
                         form.IOMap2Edit, form.IOMap1Edit, form.IOMap0Edit}) {
        texts += "[" + e->text() + "]";
    }
    return texts;
}

// Only the first field is given the focus; each digit must move it on by itself. The digits
// 10110010 are 128 + 32 + 16 + 2 = 178, the first argument of the call.
TEST_F(Typing, EightDigitsFillTheMapFromBitSeven) {
    form->IOMap7Edit->setFocus(Qt::TabFocusReason);
    for (char c : std::string("10110010")) {
        type(c);
    }
    EXPECT_EQ(ioMapTexts(*form), QStringLiteral("[1][0][1][1][0][0][1][0]"));
    EXPECT_EQ(focused(), form->IOMap0Edit);
    pressConfigure();
    // An ASSERT, because the next line reads index 1 and must not run on a shorter list.
    ASSERT_EQ(calls().size(), 3U);
    EXPECT_EQ(calls()[1], "ConfigureMCP2200(178,9600,0,0,0,0,0,0)");
}

// With the caret at the end and nothing selected, a plain edit field would not replace the old
// digit. The test therefore shows that the replacement does not depend on a selection.
TEST_F(Typing, ADigitReplacesTheContentAndTheNextFieldShowsItsTextSelected) {
    form->IOMap4Edit->setText("1");
    form->IOMap4Edit->setFocus(Qt::MouseFocusReason);
    form->IOMap4Edit->setCursorPosition(1);  // caret after the digit, nothing selected
    type('0');
    EXPECT_EQ(form->IOMap4Edit->text(), QStringLiteral("0"));
    EXPECT_EQ(focused(), form->IOMap3Edit);
    EXPECT_EQ(form->IOMap3Edit->selectedText(), QStringLiteral("0"));
}

// A cancelled key must neither change its own field nor land in the one that gets the focus. The
// two fields hold different digits, so a change in either shows. Backspace, Enter and the Ctrl
// shortcuts count as characters here and are cancelled like letters.
TEST_F(Typing, EveryOtherCharacterIsCancelledAndStillMovesTheFocus) {
    struct Rejected {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const std::vector<Rejected> keys = {
        {"letter", Qt::Key_A, Qt::NoModifier},
        {"two", Qt::Key_2, Qt::NoModifier},
        {"blank", Qt::Key_Space, Qt::NoModifier},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier},
        {"enter", Qt::Key_Return, Qt::NoModifier},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier},
        {"escape", Qt::Key_Escape, Qt::NoModifier},
        {"paste", Qt::Key_V, Qt::ControlModifier},
        {"cut", Qt::Key_X, Qt::ControlModifier},
        {"undo", Qt::Key_Z, Qt::ControlModifier},
        {"shifted one", Qt::Key_Exclam, Qt::ShiftModifier},
    };
    // A digit that would be accepted if typed, so the paste case fails if Ctrl+V gets through.
    QGuiApplication::clipboard()->setText("1");
    for (const Rejected& r : keys) {
        // Set up afresh for each key, because the key before it moved the focus on to the next
        // field.
        form->IOMap5Edit->setText("1");
        form->IOMap4Edit->setText("0");
        form->IOMap5Edit->setFocus(Qt::TabFocusReason);
        form->IOMap5Edit->setCursorPosition(1);
        key(r.key, r.modifiers);
        EXPECT_EQ(form->IOMap5Edit->text(), QStringLiteral("1")) << r.what;
        EXPECT_EQ(form->IOMap4Edit->text(), QStringLiteral("0")) << r.what << ": goes nowhere else either";
        EXPECT_EQ(focused(), form->IOMap4Edit) << r.what;
    }
    EXPECT_TRUE(calls().empty());
}

// Bit 0 has no field after it, so the focus stays. Each further digit replaces the last one
// instead of adding to it, and the 7 in between is cancelled.
TEST_F(Typing, TheLastFieldKeepsTheFocusAndKeepsReplacing) {
    form->IOMap0Edit->setFocus(Qt::TabFocusReason);
    type('1');
    EXPECT_EQ(form->IOMap0Edit->text(), QStringLiteral("1"));
    type('7');
    type('0');
    EXPECT_EQ(form->IOMap0Edit->text(), QStringLiteral("0"));
    type('1');
    EXPECT_EQ(form->IOMap0Edit->text(), QStringLiteral("1"));
    EXPECT_EQ(focused(), form->IOMap0Edit);
}

// Delete yields no character, so it bypasses the filter, removes the selected digit and leaves the
// focus alone. The empty field then adds nothing to the map, which goes out as 0.
TEST_F(Typing, DeleteEmptiesAFieldUnfilteredAndTheBitCountsAsZero) {
    form->IOMap3Edit->setText("1");
    form->IOMap3Edit->setFocus(Qt::TabFocusReason);  // shows its text selected
    key(Qt::Key_Delete);
    EXPECT_EQ(form->IOMap3Edit->text(), QString());
    EXPECT_EQ(focused(), form->IOMap3Edit);
    pressConfigure();
    ASSERT_EQ(calls().size(), 3U);
    EXPECT_EQ(calls()[1], "ConfigureMCP2200(0,9600,0,0,0,0,0,0)");
}

// Unlike Ctrl+V, Shift+Insert yields no character to filter, so even an "x" lands in the field and
// the focus does not move.
TEST_F(Typing, ShiftInsertPastesUnfiltered) {
    QGuiApplication::clipboard()->setText("x");
    form->IOMap2Edit->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(form->IOMap2Edit->text(), QStringLiteral("x"));
    EXPECT_EQ(focused(), form->IOMap2Edit);
}

// Tab also follows the order from bit 7 to bit 0 and leaves the map for the baud rate after the
// last field. The contents must still be eight zeros at the end.
TEST_F(Typing, TabMovesWithoutTypingAndSelectsTheNextField) {
    form->IOMap2Edit->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->IOMap1Edit);
    EXPECT_EQ(form->IOMap1Edit->selectedText(), QStringLiteral("0"));
    form->IOMap0Edit->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->BaudRateEdit);
    EXPECT_EQ(ioMapTexts(*form), QStringLiteral("[0][0][0][0][0][0][0][0]"));
}

TEST_F(Typing, TextFromAnInputMethodIsFilteredLikeTypedText) {
    // Looks up the focused field at each call, so successive commits follow the focus as it moves.
    const auto commit = [](const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(focused(), &event);
    };
    form->IOMap6Edit->setText("0");
    form->IOMap6Edit->setFocus(Qt::TabFocusReason);
    commit("7");
    EXPECT_EQ(form->IOMap6Edit->text(), QStringLiteral("0"));
    EXPECT_EQ(focused(), form->IOMap5Edit);
    commit("1");
    EXPECT_EQ(form->IOMap5Edit->text(), QStringLiteral("1"));
    EXPECT_EQ(focused(), form->IOMap4Edit);
    // The x is dropped and the 0 kept. The focus moves on by one field for the whole commit, not
    // by one per character.
    commit("x0");  // all of it was typed into one field: the kept digit lands there
    EXPECT_EQ(form->IOMap4Edit->text(), QStringLiteral("0"));
    EXPECT_EQ(focused(), form->IOMap3Edit);
}

// The digits pile up in one field and the focus stays, so the replace-and-advance rule belongs to
// the IO-map fields and does not reach the baud rate.
TEST_F(Typing, OtherFieldsAreNotFiltered) {
    form->BaudRateEdit->setFocus(Qt::TabFocusReason);
    for (char c : std::string("19200")) {
        type(c);
    }
    EXPECT_EQ(form->BaudRateEdit->text(), QStringLiteral("19200"));
    EXPECT_EQ(focused(), form->BaudRateEdit);
}

}  // namespace
