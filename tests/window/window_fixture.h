// Drives a real TForm1 with Qt's own events under the offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "unit1.h"

// A modal box as the user saw it, before it was dismissed with OK.
struct SeenBox {
    QString title;
    QString text;
    int buttonCount = 0;
};

// Runs `action`, dismissing with OK every modal message box it opens, and returns what they showed.
template <typename Action>
std::vector<SeenBox> dismissingBoxes(Action action) {
    std::vector<SeenBox> seen;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        seen.push_back({box->windowTitle(), box->text(), static_cast<int>(box->buttons().size())});
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    void TearDown() override {
        Form1 = nullptr;
        form.reset();
    }

    // Presses "Configure and Connect" with the mouse; returns the message boxes it showed.
    std::vector<SeenBox> pressConfigure() {
        return dismissingBoxes([this] { QTest::mouseClick(form->Button1, Qt::LeftButton); });
    }

    QString status() const { return form->StatusPanel->text(); }

    static QWidget* focused() { return QApplication::focusWidget(); }

    static QString focusedName() { return focused() != nullptr ? focused()->objectName() : QString(); }

    // A key press and release delivered to whichever widget has the focus, as the keyboard would.
    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(focused(), k, modifiers);
    }

    static void type(char c) { QTest::keyClick(focused(), c); }

    std::unique_ptr<TForm1> form;
};
