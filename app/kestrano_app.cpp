#include "app/kestrano_app.h"

#include "app/kestrano_dlg.h"
#include "platform/socket.h"

CKestranoApp::CKestranoApp() : CWinApp(nullptr) {}

CKestranoApp::~CKestranoApp() = default;

BOOL CKestranoApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControls();

    WSADATA data{};
    if (WSAStartup(0x0202, &data) != 0) {
        return FALSE;  // silently: no message, no dialog
    }
    CKestranoDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

int CKestranoApp::ExitInstance() {
    WSACleanup();  // also after a failed start, whose error is of no interest
    return CWinApp::ExitInstance();
}

int AfxWinMain(CWinApp& app) {
    // TRUE would ask for the framework's message loop; the dialog application never does.
    app.InitInstance();
    return app.ExitInstance();
}
