// Message boxes and the wait cursor, routed to a replaceable sink: the window system's in the program,
// a recording one in tests, and without either a plain one that writes the box to standard error.
#pragma once

#include "platform/cstring.h"

class IUiSink {
  public:
    virtual ~IUiSink() = default;
    // Modal: returns the button that closed the box (IDOK for an OK box).
    virtual int MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void RestoreWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

// The sink in force; null restores the plain one. The sink is not owned.
void SetUiSink(IUiSink* sink);
IUiSink& GetUiSink();

// Shows text captioned with the application's name.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
