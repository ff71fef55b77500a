/*
 * Records each message box and, unless quiet, prints it as one line; the form without a detail
 * goes through the one with it.
 */
#include "cli/console_ui.h"

#include <cstdio>

const char* BoxKind(UINT type) {
    // Keeps only the icon bits: MB_OKCANCEL | MB_ICONINFORMATION is 0x41, masked to 0x40,
    // "information".
    switch (type & 0xF0) {
        case MB_ICONINFORMATION:
            return "information";
        case MB_ICONHAND:
            return "error";
        default:  // an OK box shows the exclamation icon, as MB_ICONEXCLAMATION does
            return "warning";
    }
}

int ConsoleUi::MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) {
    return MessageBoxWithDetail(text, caption, type, helpId, CString());
}

int ConsoleUi::MessageBoxWithDetail(const CString& text, const CString& caption, UINT type, UINT /*helpId*/,
                                    const CString& detail) {
    // Stored before the quiet check, so Boxes() also has what was not printed.
    m_boxes.push_back({text, type, detail});
    if (!m_print) {
        return IDOK;
    }
    std::printf("%s: %s: %s\n", caption.GetString(), BoxKind(type), text.GetString());
    std::fflush(stdout);
    return IDOK;
}
