/*
 * Converts between code pages and QString by way of UTF-8, and rewrites line breaks and mnemonic
 * marks.
 */
#include "platform/qt/qt_text.h"

#include "platform/codepage.h"
#include "platform/resource.h"

QString FromAnsi(const char* text) {
    return QString::fromStdString(ConvertCodePage(text ? text : "", CP_ACP, CP_UTF8));
}

CString ToAnsi(const QString& text) {
    return CString(ConvertCodePage(text.toStdString(), CP_UTF8, CP_ACP));
}

QString FromResource(const char* text) {
    return QString::fromStdString(ResourceText(text, CP_UTF8));
}

QString LineBreaksFromCrLf(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString LineBreaksToCrLf(QString text) {
    // Expects bare LF, as toPlainText gives; an existing CR LF would gain a second CR.
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

QString WithoutMnemonic(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The character after "&" is copied unexamined: "&Save && E&xit" gives "Save & Exit". A
        // final "&" stays.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}
