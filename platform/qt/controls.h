// The controls of a dialog template as Qt widgets: kind, styles, rectangle, focus and accessible name.
#pragma once

#include <QFont>
#include <QWidget>

#include "platform/qt/dialog_units.h"
#include "platform/resource.h"

// The template's face at its point size where that font is installed, else a Chinese font of the system.
QFont DialogFontOf(const DialogTemplate& dialogTemplate);

// A widget for item, a child of dialog, at its converted rectangle.
QWidget* MakeControl(const DialogItemTemplate& item, const DialogUnits& units, QWidget* dialog);

// Multi-line edits: a Qt editor whose Enter key goes to the dialog unless the style wants it.
bool IsMultiLineEdit(const DialogItemTemplate& item);
