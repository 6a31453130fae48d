// The status bar's text, as a screen reader is told of it.
#pragma once

#include <QLabel>

class QAccessibleInterface;

// A label whose every new status reaches a screen reader as something it presents at once. A name change
// of a plain label is only read on request, and setting the text it already has changes nothing at all,
// so the label is a notification on the accessibility bus and is shown there anew with each status, even
// an unchanged one. On screen it is an ordinary label.
class StatusLabel : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;

    void setStatus(const QString& text);
};

// The accessibility factory (QAccessible::installFactory) that gives a StatusLabel its role.
QAccessibleInterface* statusLabelAccessible(const QString& className, QObject* object);
