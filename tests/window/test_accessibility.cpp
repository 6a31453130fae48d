// The window as a screen reader reads it, through Qt's accessibility interface.
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "recorded_window.h"

namespace {

using Accessibility = RecordedWindowTest;

QString accessibleText(QWidget* w, QAccessible::Text kind) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface != nullptr ? iface->text(kind) : QStringLiteral("(no interface)");
}

// The label that a control's label relation names, or null.
QLabel* relatedLabel(QWidget* w) {
    for (const auto& relation : QAccessible::queryAccessibleInterface(w)->relations(QAccessible::Label)) {
        if (auto* label = qobject_cast<QLabel*>(relation.first->object())) {
            return label;
        }
    }
    return nullptr;
}

TEST_F(Accessibility, EveryControlTheKeyboardReachesHasALabelOfItsOwn) {
    // Its name, or for a list, which is named by its value, the label its relation names.
    std::set<QString> ownLabels;
    int focusable = 0;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isVisibleTo(form.get())) {
            continue;
        }
        ++focusable;
        QString label = accessibleText(w, QAccessible::Name);
        if (qobject_cast<QComboBox*>(w) != nullptr) {
            const QLabel* related = relatedLabel(w);
            label = related != nullptr ? related->text() : QString();
        }
        EXPECT_FALSE(label.isEmpty()) << w->objectName().toStdString();
        EXPECT_TRUE(ownLabels.insert(label).second)
            << w->objectName().toStdString() << " shares the label '" << label.toStdString() << "'";
    }
    EXPECT_EQ(focusable, 25);

    // Fields are named by their labels, the IO-map fields by their bits, the lists by their values.
    std::vector<std::pair<QWidget*, QString>> labelled = {
        {form->VendorIDEdit, "Vendor ID"},
        {form->ProductIDEdit, "Product ID"},
        {form->BaudRateEdit, "BaudRate"},
        {form->RxLEDModeCombo, "OFF"},
        {form->TxLEDModeCombo, "OFF"},
        {form->FlowControlCombo, "None"},
        {form->Button1, "Configure and Connect"},
        {form->GP3CheckBox, "GP3"},
        {form->AllOffButton, "All pin OFF"},
    };
    for (int bit = 0; bit < 8; ++bit) {
        labelled.emplace_back(form->findChild<QLineEdit*>(QStringLiteral("IOMap%1Edit").arg(bit)),
                              QStringLiteral("IOMap bit %1").arg(bit));
    }
    for (const auto& [widget, name] : labelled) {
        EXPECT_EQ(accessibleText(widget, QAccessible::Name), name) << widget->objectName().toStdString();
    }
    // A label and its control are also tied together, as screen readers on this platform look for.
    const std::vector<std::pair<QWidget*, QLabel*>> labels = {
        {form->VendorIDEdit, form->Label1},    {form->ProductIDEdit, form->Label2},
        {form->BaudRateEdit, form->Label14},   {form->RxLEDModeCombo, form->Label15},
        {form->TxLEDModeCombo, form->Label16}, {form->FlowControlCombo, form->Label17},
    };
    for (const auto& [widget, label] : labels) {
        // (A control in a group box is also labelled by the group.)
        const auto relations = QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label);
        EXPECT_TRUE(std::any_of(relations.begin(), relations.end(), [expected = label](const auto& relation) {
            return relation.first->object() == expected;
        })) << widget->objectName().toStdString();
    }
    // The value is what the control holds.
    form->TxLEDModeCombo->setCurrentIndex(3);
    EXPECT_EQ(accessibleText(form->TxLEDModeCombo, QAccessible::Value), QStringLiteral("BLINK SLOW"));
    EXPECT_EQ(accessibleText(form->TxLEDModeCombo, QAccessible::Name), QStringLiteral("BLINK SLOW"));
    EXPECT_EQ(accessibleText(form->RxLEDModeCombo, QAccessible::Value), QStringLiteral("OFF"));
    EXPECT_EQ(accessibleText(form->VendorIDEdit, QAccessible::Value), QStringLiteral("04D8"));
}

// A control's text as a screen reader reads it: the whole text, each offset's attribute run, the selection.
struct ReadText {
    QString text;
    std::vector<std::pair<int, int>> runs;  // the run at each offset
    std::vector<std::pair<int, int>> selections;
};

ReadText readText(QWidget* w) {
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(w)->textInterface();
    if (text == nullptr) {
        return {QStringLiteral("(no text)"), {}, {}};
    }
    ReadText read{text->text(0, text->characterCount()), {}, {}};
    for (int offset = 0; offset < text->characterCount(); ++offset) {
        int start = -1;
        int end = -1;
        text->attributes(offset, &start, &end);
        read.runs.emplace_back(start, end);
    }
    for (int i = 0; i < text->selectionCount(); ++i) {
        int start = -1;
        int end = -1;
        text->selection(i, &start, &end);
        read.selections.emplace_back(start, end);
    }
    return read;
}

TEST_F(Accessibility, ListsAndFieldsReadTheirValueAsOneWholeText) {
    form->TxLEDModeCombo->setCurrentIndex(3);
    form->BaudRateEdit->setText(QString());
    form->ProductIDEdit->setText(QStringLiteral("00DF"));
    form->ProductIDEdit->setSelection(1, 2);
    // (control, its text, whether a list, whose shown value is all selected; the field's selection)
    const std::vector<std::tuple<QWidget*, QString, std::vector<std::pair<int, int>>>> cases = {
        {form->TxLEDModeCombo, "BLINK SLOW", {{0, 10}}},
        {form->FlowControlCombo, "None", {{0, 4}}},
        {form->VendorIDEdit, "04D8", {}},
        {form->ProductIDEdit, "00DF", {{1, 3}}},
        {form->BaudRateEdit, "", {}},
        {form->findChild<QLineEdit*>(QStringLiteral("IOMap0Edit")), "0", {}},
    };
    for (const auto& [widget, value, selections] : cases) {
        const ReadText read = readText(widget);
        EXPECT_EQ(read.text, value) << widget->objectName().toStdString();
        // One run over the whole text at every offset: a run of no length reads as the text's end.
        const std::vector<std::pair<int, int>> whole(value.size(), std::pair<int, int>(0, int(value.size())));
        EXPECT_EQ(read.runs, whole) << widget->objectName().toStdString();
        EXPECT_EQ(read.selections, selections) << widget->objectName().toStdString();
    }
}

TEST_F(Accessibility, AListReadsItsItemsAndOpensOnRequest) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->FlowControlCombo);
    ASSERT_EQ(list->childCount(), 1);
    QAccessibleInterface* items = list->child(0);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(list->indexOfChild(items), 0);
    QStringList texts;
    for (int i = 0; i < items->childCount(); ++i) {
        texts << items->child(i)->text(QAccessible::Name);
    }
    EXPECT_EQ(texts, QStringList({"None", "/RTS, /CTS"}));

    list->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(form->FlowControlCombo->view()->isVisible());
    list->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(form->FlowControlCombo->view()->isVisible());
}

// What the screen reader finds in the status bar: its one panel, reading the status.
QString readStatusBar(QStatusBar* bar) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    if (iface == nullptr || iface->role() != QAccessible::StatusBar) {
        return QStringLiteral("(no status bar)");
    }
    QStringList texts;
    for (int i = 0; i < iface->childCount(); ++i) {
        texts << iface->child(i)->text(QAccessible::Name);
    }
    return iface->text(QAccessible::Name) + ": " + texts.join(" ");
}

TEST_F(Accessibility, TheStatusTextIsReadAndFollowsTheStatus) {
    EXPECT_EQ(readStatusBar(form->StatusBar), QStringLiteral("Status: Not Connected"));
    pressConfigure();
    EXPECT_EQ(readStatusBar(form->StatusBar), QStringLiteral("Status: Connected"));
    recording::setConfigureResult(false);
    pressConfigure();
    EXPECT_EQ(readStatusBar(form->StatusBar), QStringLiteral("Status: Not Connected"));
}

}  // namespace
