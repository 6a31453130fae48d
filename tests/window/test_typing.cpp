// The IO-map fields: only "0" and "1" are typed in, and the focus walks from bit 7 to bit 0.
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "keypressedit.h"
#include "recorded_window.h"

namespace {

using Typing = RecordedWindowTest;
using Calls = RecordedWindowTest::Calls;

// One press given to typedCharacter and the UTF-16 unit it should yield. An empty expected value
// means that the press types no character, so it bypasses the filter. The key is a plain int
// because codes outside the Qt::Key enumerators, such as kCyrillicEm, must fit too.
struct KeyCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::optional<char16_t> expected;
};

// The letter М of a Russian layout, on the key that carries V.
constexpr int kCyrillicEm = 0x041C;

// Both TypedCharacter tests run over these rows: one compares the result with the expected value,
// the other replays the press into a plain QLineEdit, so a new row has to hold for both. The
// control codes of Ctrl+letter are places in the alphabet: A is 1, C is 3, V is 22 (0x16) and Z is
// 26.
std::vector<KeyCase> keyCases() {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    return {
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
        {Qt::Key_V, ctrl, "\x16", char16_t{22}},
        {Qt::Key_V, ctrl, "v", char16_t{22}},
        {Qt::Key_A, ctrl, "", char16_t{1}},
        {Qt::Key_Z, ctrl | Qt::ShiftModifier, "Z", char16_t{26}},
        {Qt::Key_C, ctrl, "\x03", char16_t{3}},
        // A non-Latin layout: the key's Latin letter where the platform finds one, else the control code
        // it attached, else the layout's letter.
        {Qt::Key_V, ctrl, QStringLiteral("м"), char16_t{22}},
        {kCyrillicEm, ctrl, "\x16", char16_t{22}},
        {kCyrillicEm, ctrl, QStringLiteral("м"), u'м'},
        {kCyrillicEm, ctrl | Qt::ShiftModifier, QStringLiteral("М"), u'М'},
        {Qt::Key_Backspace, ctrl, "\b", u'\b'},
        {Qt::Key_Backspace, ctrl, "", u'\b'},
        {Qt::Key_Return, ctrl, "\r", u'\r'},
        {Qt::Key_Enter, ctrl | Qt::KeypadModifier, "", u'\r'},
        {Qt::Key_1, Qt::AltModifier, "1", u'1'},            // QLineEdit would insert it, so it is filtered
        {Qt::Key_1, ctrl | Qt::KeypadModifier, "1", u'1'},  // so would it this one
        {Qt::Key_2, ctrl | Qt::ShiftModifier, QStringLiteral("\u200c"), char16_t{0x200C}},  // ZWNJ
        {Qt::Key_unknown, none, QStringLiteral("\ue000"), char16_t{0xE000}},                // private use
        {Qt::Key_1, ctrl, "1", std::nullopt},
        {Qt::Key_BracketLeft, ctrl, "\x1b", std::nullopt},
        {Qt::Key_Escape, ctrl, "\x1b", std::nullopt},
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
}

TEST(TypedCharacter, ComesFromTheKeyAndItsModifiers) {
    for (const KeyCase& c : keyCases()) {
        const std::optional<QChar> typed = typedCharacter(c.key, c.modifiers, c.text);
        // An assertion that ends the test, because the comparison below dereferences the expected
        // value, which is undefined for an empty optional.
        ASSERT_EQ(typed.has_value(), c.expected.has_value()) << std::hex << c.key << " " << c.modifiers;
        if (typed) {
            EXPECT_EQ(typed->unicode(), *c.expected) << std::hex << c.key << " " << c.modifiers;
        }
    }
}

// Whatever a plain line edit inserts from a key press is a typed character, so none of it bypasses the
// handler.
TEST(TypedCharacter, IncludesEverythingALineEditInserts) {
    // This text equals the text of no row. A row that pastes therefore fills the edit with
    // something other than its own text and is not mistaken for one whose character was inserted.
    QGuiApplication::clipboard()->setText("clipboard");
    for (const KeyCase& c : keyCases()) {
        // A new, empty edit for each row, so text found in it afterwards can only come from this
        // press.
        QLineEdit edit;
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QApplication::sendEvent(&edit, &press);
        // Rows without text are left out, since an untouched edit would equal them. The check runs
        // one way only: typedCharacter may also report characters that an edit does not insert,
        // such as the "\b" of Backspace.
        if (!c.text.isEmpty() && edit.text() == c.text) {
            EXPECT_TRUE(typedCharacter(c.key, c.modifiers, c.text).has_value())
                << std::hex << c.key << " " << c.modifiers;
        }
    }
}

// The eight fields from bit 7 down to bit 0, each in brackets so that an emptied field shows as
// "[]" instead of vanishing from the string.
QString ioMapTexts(TForm1& form) {
    QString texts;
    for (QLineEdit* e : {form.IOMap7Edit, form.IOMap6Edit, form.IOMap5Edit, form.IOMap4Edit, form.IOMap3Edit,
                         form.IOMap2Edit, form.IOMap1Edit, form.IOMap0Edit}) {
        texts += "[" + e->text() + "]";
    }
    return texts;
}

TEST_F(Typing, EightDigitsFillTheMapFromBitSeven) {
    form->IOMap7Edit->setFocus(Qt::TabFocusReason);
    // The focus is set once, before the loop. Each accepted digit moves it on to the next lower
    // bit, so the eight characters land in eight different fields.
    for (char c : std::string("10110010")) {
        type(c);
    }
    EXPECT_EQ(ioMapTexts(*form), QStringLiteral("[1][0][1][1][0][0][1][0]"));
    EXPECT_EQ(focused(), form->IOMap0Edit);
    pressConfigure();
    ASSERT_EQ(calls().size(), 3U);
    // The digits 10110010, read from bit 7, are 128 + 32 + 16 + 2 = 178. The 9600 is the baud-rate
    // field's default, which this test leaves alone.
    EXPECT_EQ(calls()[1], "ConfigureMCP2200(178,9600,0,0,0,0,0,0)");
}

TEST_F(Typing, ADigitReplacesTheContentAndTheNextFieldShowsItsTextSelected) {
    form->IOMap4Edit->setText("1");
    form->IOMap4Edit->setFocus(Qt::MouseFocusReason);
    // The field takes one character and is already full, so an ordinary insertion at this caret
    // would be refused. The "0" can only get in if the handler replaces the whole content.
    form->IOMap4Edit->setCursorPosition(1);  // caret after the digit, nothing selected
    type('0');
    EXPECT_EQ(form->IOMap4Edit->text(), QStringLiteral("0"));
    EXPECT_EQ(focused(), form->IOMap3Edit);
    EXPECT_EQ(form->IOMap3Edit->selectedText(), QStringLiteral("0"));
}

TEST_F(Typing, EveryOtherCharacterIsCancelledAndStillMovesTheFocus) {
    // A key press that must leave the text alone. The text member is given only where the key
    // alone would not carry the intended character, as with a Russian letter or an attached
    // control code.
    struct Rejected {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text{};  // empty: the text QTest gives the key
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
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
        {"ctrl backspace", Qt::Key_Backspace, ctrl},
        {"ctrl enter", Qt::Key_Return, ctrl},
        {"ctrl keypad enter", Qt::Key_Enter, ctrl | Qt::KeypadModifier},
        {"ctrl keypad one", Qt::Key_1, ctrl | Qt::KeypadModifier, "1"},
        {"paste on a Russian layout", static_cast<Qt::Key>(kCyrillicEm), ctrl, QStringLiteral("м")},
        {"paste on a Russian layout, control code", static_cast<Qt::Key>(kCyrillicEm), ctrl, "\x16"},
    };
    // A digit the filter would accept, and different from the "0" in IOMap4Edit. If a cancelled
    // paste ran after the focus had moved there, it would replace that field's selected text and
    // be noticed.
    QGuiApplication::clipboard()->setText("1");
    for (const Rejected& r : keys) {
        // Both fields and the focus are set again for every key, because the previous round left
        // the focus on IOMap4Edit. The caret goes behind the "1" so that a Backspace let through
        // would delete it.
        form->IOMap5Edit->setText("1");
        form->IOMap4Edit->setText("0");
        form->IOMap5Edit->setFocus(Qt::TabFocusReason);
        form->IOMap5Edit->setCursorPosition(1);
        if (r.text.isEmpty()) {
            key(r.key, r.modifiers);
        } else {
            // Sends the press with exactly this text, so the handler sees what a keyboard layout
            // or X11 would attach.
            QTest::sendKeyEvent(QTest::Click, focused(), r.key, r.text, r.modifiers);
        }
        EXPECT_EQ(form->IOMap5Edit->text(), QStringLiteral("1")) << r.what;
        EXPECT_EQ(form->IOMap4Edit->text(), QStringLiteral("0")) << r.what << ": goes nowhere else either";
        EXPECT_EQ(focused(), form->IOMap4Edit) << r.what;
    }
    EXPECT_TRUE(calls().empty());
}

// Bit 0 has no lower neighbour, so accepted and refused characters alike keep the focus here
// instead of passing it to the baud-rate field.
TEST_F(Typing, TheLastFieldKeepsTheFocusAndKeepsReplacing) {
    form->IOMap0Edit->setFocus(Qt::TabFocusReason);
    type('1');
    EXPECT_EQ(form->IOMap0Edit->text(), QStringLiteral("1"));
    // The 7 is cancelled and the "1" stays. The 0 that follows must still replace it, although the
    // field is full.
    type('7');
    type('0');
    EXPECT_EQ(form->IOMap0Edit->text(), QStringLiteral("0"));
    type('1');
    EXPECT_EQ(form->IOMap0Edit->text(), QStringLiteral("1"));
    EXPECT_EQ(focused(), form->IOMap0Edit);
}

// Delete is not a typed character, so the edit handles it itself: it removes the selected text and
// the focus stays where it is.
TEST_F(Typing, DeleteEmptiesAFieldUnfilteredAndTheBitCountsAsZero) {
    form->IOMap3Edit->setText("1");
    form->IOMap3Edit->setFocus(Qt::TabFocusReason);  // shows its text selected
    key(Qt::Key_Delete);
    EXPECT_EQ(form->IOMap3Edit->text(), QString());
    EXPECT_EQ(focused(), form->IOMap3Edit);
    pressConfigure();
    ASSERT_EQ(calls().size(), 3U);
    // The map is 0. Had the "1" in bit 3 survived the Delete, the first argument would be 8.
    EXPECT_EQ(calls()[1], "ConfigureMCP2200(0,9600,0,0,0,0,0,0)");
}

// Shift+Insert reaches the edit's own paste, so a map field can hold something other than "0" or
// "1". Code that reads these fields must not rely on the filter alone. The paste finds room
// because focus by Tab selects the old digit.
TEST_F(Typing, ShiftInsertPastesUnfiltered) {
    QGuiApplication::clipboard()->setText("x");
    form->IOMap2Edit->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(form->IOMap2Edit->text(), QStringLiteral("x"));
    EXPECT_EQ(focused(), form->IOMap2Edit);
}

TEST_F(Typing, TabMovesWithoutTypingAndSelectsTheNextField) {
    form->IOMap2Edit->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->IOMap1Edit);
    EXPECT_EQ(form->IOMap1Edit->selectedText(), QStringLiteral("0"));
    form->IOMap0Edit->setFocus(Qt::TabFocusReason);
    // Tab leaves bit 0 for the baud-rate field, whereas a typed character would keep the focus in
    // bit 0.
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->BaudRateEdit);
    EXPECT_EQ(ioMapTexts(*form), QStringLiteral("[0][0][0][0][0][0][0][0]"));
}

TEST_F(Typing, TextFromAnInputMethodIsFilteredLikeTypedText) {
    // Delivers text with no key event at all, the way an input method does. The focused field is
    // looked up at each call, so every commit goes to the field that the previous one moved to.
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
    // Handled character by character, the "x" would move the focus and the "0" would land in
    // IOMap3Edit. The commit counts as one entry instead and moves the focus once.
    commit("x0");  // all of it was typed into one field: the kept digit lands there
    EXPECT_EQ(form->IOMap4Edit->text(), QStringLiteral("0"));
    EXPECT_EQ(focused(), form->IOMap3Edit);
}

// Five characters stay in one field and the focus does not move. They replace the default 9600
// because focus by Tab selects it; without the selection they would be added to it.
TEST_F(Typing, OtherFieldsAreNotFiltered) {
    form->BaudRateEdit->setFocus(Qt::TabFocusReason);
    for (char c : std::string("19200")) {
        type(c);
    }
    EXPECT_EQ(form->BaudRateEdit->text(), QStringLiteral("19200"));
    EXPECT_EQ(focused(), form->BaudRateEdit);
}

}  // namespace
