// The window's text fields as a screen reader reads them.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The accessibility factory (QAccessible::installFactory) for every QLineEdit, KeyPressEdit included.
// Qt's own reports each character's text attributes as a run of no length, which a screen reader takes
// for the end of the text and so reads every field one character short; here one run covers the whole
// text. Otherwise a field reads as Qt's own does: named by its label, valued by its text, editable.
QAccessibleInterface* lineEditAccessible(const QString& className, QObject* object);
