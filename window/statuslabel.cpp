#include "statuslabel.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// Role for the announcement; the bridge maps it to the bus's role of the same meaning.
constexpr QAccessible::Role kAnnouncedRole = QAccessible::Notification;

class StatusLabelInterface : public QAccessibleWidget {
  public:
    explicit StatusLabelInterface(StatusLabel* label) : QAccessibleWidget(label, kAnnouncedRole) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<const QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }
};

}  // namespace

void StatusLabel::setStatus(const QString& text) {
    setText(text);
    // Shown anew: a screen reader speaks a notification when it appears.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

QAccessibleInterface* statusLabelAccessible(const QString& className, QObject* object) {
    auto* label = qobject_cast<StatusLabel*>(object);
    if (className != QStringLiteral("StatusLabel") || label == nullptr) {
        return nullptr;
    }
    return new StatusLabelInterface(label);
}
