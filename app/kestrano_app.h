// CKestranoApp: the application object. It starts sockets, runs the main dialog once, and ends sockets.
#pragma once

#include "platform/system.h"

class CKestranoApp : public CWinApp {
  public:
    CKestranoApp();
    ~CKestranoApp() override;

    // Runs the main dialog modally; always FALSE, so no message loop follows.
    BOOL InitInstance() override;
    // Ends sockets; the base class's result is the exit code.
    int ExitInstance() override;
};

// What the framework does with the application object: InitInstance, then ExitInstance's exit code.
int AfxWinMain(CWinApp& app);
