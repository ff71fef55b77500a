// Texts at the Qt boundary: the system's texts are bytes in the process's ANSI code page, resource texts
// bytes in the resource module's code page, Qt's texts Unicode.
#pragma once

#include <QString>

#include "platform/cstring.h"

QString FromAnsi(const char* text);
inline QString FromAnsi(const CString& text) {
    return FromAnsi(text.GetString());
}
CString ToAnsi(const QString& text);
// A text of the resource module (a template's caption, control text or face name).
QString FromResource(const char* text);

// Multi-line edits: the system's lines end in CR LF, Qt's in LF.
QString LineBreaksFromCrLf(QString text);
QString LineBreaksToCrLf(QString text);

// A control's text as shown: "&x" marks x as the mnemonic and "&&" stands for "&".
QString WithoutMnemonic(const QString& text);
