// Names of this computer and of this program.
#pragma once

#include "platform/wintypes.h"

// The host name into buffer, NUL-terminated; *size is the buffer's size in and the text's length out.
// FALSE, with *size the size needed, when the buffer is too small or the name cannot be read.
BOOL GetComputerNameA(char* buffer, DWORD* size);

// The application name: the base name of the executable, without folder and extension, unless a
// CWinApp was given a name of its own.
const char* AfxGetAppName();

class CWnd;

// The application object: one per program, holding its name.
class CWinApp {
  public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }

    // Controls of other component models, and the drawing style of controls, are the window system's own
    // on this platform: both calls succeed and change nothing.
    BOOL Enable3dControls() { return TRUE; }

    // The wait cursor, shown by the UI sink in force (defined with the sink, in ui.cpp).
    void BeginWaitCursor();
    void RestoreWaitCursor();
    void EndWaitCursor();

    const char* m_pszAppName;
    CWnd* m_pMainWnd = nullptr;
};

inline void AfxEnableControlContainer() {}

CWinApp* AfxGetApp();
