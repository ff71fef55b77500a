/*
 * Passes what dialogs and controls are asked to do on to the window attached to the dialog. A CWnd
 * holds just its dialog and an id, and looks the window up through Window() on each call, so it
 * stays usable, without effect, before Attach and after Detach. Messages come the other way: the
 * window system calls WindowProc, which offers commands to OnCommand and leaves the rest to
 * default processing.
 */
#include "platform/dialog.h"

#include <atomic>

namespace {

std::atomic<IWindowSystem*> g_windowSystem{nullptr};

}  // namespace

void SetWindowSystem(IWindowSystem* windowSystem) {
    g_windowSystem.store(windowSystem);
}

IWindowSystem* GetWindowSystem() {
    return g_windowSystem.load();
}

IDialogWindow* CWnd::Window() const {
    return m_pDialog ? m_pDialog->m_pWindow : nullptr;
}

CWnd* CWnd::GetDlgItem(int id) const {
    return m_pDialog ? m_pDialog->Control(id) : nullptr;
}

CWnd* CWnd::SetFocus() {
    if (IDialogWindow* window = Window()) {
        window->SetFocus(m_nId);
    }
    return nullptr;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    IDialogWindow* window = Window();
    return window ? window->SendControlMessage(m_nId, message, wParam, lParam) : 0;
}

// text is overwritten in each case: without a window or such a control it becomes empty and the
// result is 0.
int CWnd::GetDlgItemText(int id, CString& text) const {
    IDialogWindow* window = Window();
    text = window && window->HasControl(id) ? window->GetControlText(id) : CString();
    return text.GetLength();
}

void CWnd::SetDlgItemText(int id, const char* text) {
    if (IDialogWindow* window = Window(); window && window->HasControl(id)) {
        window->SetControlText(id, CString(text));
    }
}

BOOL CWnd::IsIconic() const {
    IDialogWindow* window = Window();
    return window && window->IsIconic() ? TRUE : FALSE;
}

void CWnd::GetClientRect(RECT* rect) const {
    IDialogWindow* window = Window();
    *rect = window ? window->GetClientRect() : RECT{0, 0, 0, 0};
}

// Only the dialog itself, id 0, has a system menu; a control gets null. The cast is needed because
// m_pDialog is const while SystemMenu replaces a member.
CMenu* CWnd::GetSystemMenu(BOOL /*revert*/) {
    return m_pDialog && m_nId == 0 ? const_cast<CDialog*>(m_pDialog)->SystemMenu() : nullptr;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    IDialogWindow* window = Window();
    return window ? window->DefaultProcessing(message, wParam, lParam) : 0;
}

CDialog::CDialog(UINT templateId, CWnd* parent)
    : CWnd(this, 0), m_nTemplateId(templateId), m_pParent(parent) {}

// Defined here because CMenu is incomplete where CDialog is declared, and destroying the
// unique_ptr to it needs the full type.
CDialog::~CDialog() = default;

// Makes a control's CWnd on first request and returns that same object afterwards, so callers may
// keep the pointer while the dialog lives. The id is checked first, so an unknown one leaves no
// entry in the map.
CWnd* CDialog::Control(int id) const {
    if (!m_pWindow || !m_pWindow->HasControl(id)) {
        return nullptr;
    }
    std::unique_ptr<CWnd>& control = m_controls[id];
    if (!control) {
        // CWnd's constructor is private and open to CDialog as a friend, which std::make_unique is
        // not.
        control.reset(new CWnd(this, id));
    }
    return control.get();
}

CMenu* CDialog::SystemMenu() {
    if (!m_pWindow || !m_pWindow->HasSystemMenu()) {
        return nullptr;
    }
    // Each call replaces the previous CMenu, so a pointer from an earlier call must not be used
    // again. The new one refers to the window attached now.
    m_systemMenu = std::make_unique<CMenu>(m_pWindow);
    return m_systemMenu.get();
}

INT_PTR CDialog::DoModal() {
    IWindowSystem* windowSystem = GetWindowSystem();
    return windowSystem ? windowSystem->RunModal(*this) : -1;
}

void CDialog::EndDialog(int result) {
    if (m_pWindow) {
        m_pWindow->EndModal(result);
    }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && OnCommand(wParam, lParam)) {
        return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
    // The low word alone is not enough: 0x10001 carries the id of OK but notification code 1, a
    // selection change, and must not close the dialog.
    if (HIWORD(wParam) != BN_CLICKED) {
        return FALSE;
    }
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

// A null text, the default and enough for a separator, goes on as an empty CString.
BOOL CMenu::AppendMenu(UINT flags, UINT id, const char* text) {
    if (!m_pWindow) {
        return FALSE;
    }
    m_pWindow->AppendSystemMenu(flags, id, CString(text));
    return TRUE;
}

// m_hDC is initialised from m_pWindow, so m_pWindow must stay declared first in the class.
CPaintDC::CPaintDC(CWnd* wnd)
    : m_pWindow(wnd ? wnd->Window() : nullptr), m_hDC(m_pWindow ? m_pWindow->BeginPaint() : nullptr) {}

CPaintDC::~CPaintDC() {
    // Tests the window, not the device: EndPaint is called even when BeginPaint returned null, and
    // a backend must accept that.
    if (m_pWindow) {
        m_pWindow->EndPaint(m_hDC);
    }
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
    if (!m_pWindow || !m_hDC) {
        return FALSE;
    }
    m_pWindow->DrawIcon(m_hDC, x, y, icon);
    return TRUE;
}

int GetSystemMetrics(int index) {
    // Icons are drawn at 32 x 32 pixels, the size of the big image of an icon resource.
    return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}
