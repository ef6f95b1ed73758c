#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

// Small helpers that build the controls of the program's windows as their designs
// place them.

// A label at (left, top), named, sized to its text as the design's labels are.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, int left, int top);
// Sets a label's text and sizes it to the new text.
void SetLabelText(QLabel* label, const QString& text);
// An edit box with its text at its design place.
QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text, const QRect& place);
// A panel with a raised one-pixel bevel.
QFrame* NewPanel(QWidget* parent, const char* name);
// The colour of a control's own text (its palette's WindowText role).
void SetTextColor(QWidget* widget, const QColor& color);
// The desktop's window-text colour.
QColor WindowTextColor();
