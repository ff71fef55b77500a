// Message boxes and the wait cursor, routed to a replaceable sink: the window system's in the program,
// a recording one in tests, and without either a plain one that writes the box to standard error.
#pragma once

#include "platform/cstring.h"

class IUiSink {
  public:
    virtual ~IUiSink() = default;
    // Modal: returns the button that closed the box (IDOK for an OK box).
    virtual int MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) = 0;
    // The same box with a detail the user may open beside the text ("Show Details..."): why a command
    // failed. A sink with no place for it shows the box alone.
    virtual int MessageBoxWithDetail(const CString& text, const CString& caption, UINT type, UINT helpId,
                                     const CString& /*detail*/) {
        return MessageBox(text, caption, type, helpId);
    }
    virtual void BeginWaitCursor() = 0;
    virtual void RestoreWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

// The sink in force; null restores the plain one. The sink is not owned.
void SetUiSink(IUiSink* sink);
IUiSink& GetUiSink();

// Shows text captioned with the application's name.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
// The same with detail behind the text; an empty detail shows the box as the call above does.
int AfxMessageBox(const char* text, UINT type, UINT helpId, const CString& detail);
