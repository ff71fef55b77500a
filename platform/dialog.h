// Dialogs and their controls as the program sees them: control access by id, control messages,
// commands routed to handlers. The window system behind them is a backend: Qt in the program, a
// recording one in tests, so that every command also runs without a window.
#pragma once

#include <map>
#include <memory>

#include "platform/cstring.h"
#include "platform/resource.h"
#include "platform/wintypes.h"

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Window messages that the system sends or handles.
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;

// WM_SETICON's WPARAM; the system command that closes a window; system-menu item flags.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// Painting: a rectangle in pixels, a device context, and the size the window system draws icons at.
struct RECT {
    LONG left, top, right, bottom;
};
using HDC = void*;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
int GetSystemMetrics(int index);

// Combo-box messages and their failure result.
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr LRESULT CB_ERR = -1;

// Notification codes of WM_COMMAND, in the high word of its WPARAM.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT CBN_SELCHANGE = 1;

inline constexpr WPARAM MAKEWPARAM(UINT low, UINT high) {
    return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
inline constexpr UINT LOWORD(WPARAM value) {
    return static_cast<UINT>(value & 0xFFFF);
}
inline constexpr UINT HIWORD(WPARAM value) {
    return static_cast<UINT>((value >> 16) & 0xFFFF);
}

class CDialog;
class CMenu;

// The window system's side of one dialog while it is realised. Control id 0 names the dialog itself.
class IDialogWindow {
  public:
    virtual ~IDialogWindow() = default;
    virtual bool HasControl(int id) const = 0;
    // The whole current text; a multi-line edit gives its lines joined by CR LF.
    virtual CString GetControlText(int id) const = 0;
    // Replaces the text; CR LF in a multi-line edit is a line break.
    virtual void SetControlText(int id, const CString& text) = 0;
    virtual void SetFocus(int id) = 0;
    virtual LRESULT SendControlMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // What the window system does with a message the dialog's handlers leave to it.
    virtual LRESULT DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Ends the modal run with result.
    virtual void EndModal(INT_PTR result) = 0;

    // What the paint and system-menu handlers need; a window without them keeps these defaults.
    virtual bool IsIconic() const { return false; }
    virtual RECT GetClientRect() const { return RECT{0, 0, 0, 0}; }
    virtual bool HasSystemMenu() const { return false; }
    virtual void AppendSystemMenu(UINT /*flags*/, UINT /*id*/, const CString& /*text*/) {}
    // The device of the paint in progress, null outside one.
    virtual HDC BeginPaint() { return nullptr; }
    virtual void EndPaint(HDC /*dc*/) {}
    virtual void DrawIcon(HDC /*dc*/, int /*x*/, int /*y*/, HICON /*icon*/) {}
};

// Realises dialogs from their templates and runs them modally.
class IWindowSystem {
  public:
    virtual ~IWindowSystem() = default;
    // Realises dialog's template, attaches the window, calls OnInitDialog and routes the window's
    // messages to dialog.WindowProc until EndDialog; then detaches. The EndDialog result, or -1 when the
    // window could not be made.
    virtual INT_PTR RunModal(CDialog& dialog) = 0;
};

// The window system in force (not owned); null: there is none and DoModal gives -1.
void SetWindowSystem(IWindowSystem* windowSystem);
IWindowSystem* GetWindowSystem();

// A dialog or one of its controls. A control's CWnd is made by its dialog's GetDlgItem and lives as long
// as the dialog; every operation goes to the dialog's window and does nothing while none is attached.
class CWnd {
  public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    int GetDlgCtrlID() const { return m_nId; }
    // The control of this window's dialog with that id; null when the window has none.
    CWnd* GetDlgItem(int id) const;
    // Moves the keyboard focus here. The previous focus is not tracked: the result is null.
    CWnd* SetFocus();
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // The control's text into text; its length in bytes.
    int GetDlgItemText(int id, CString& text) const;
    void SetDlgItemText(int id, const char* text);

    BOOL IsIconic() const;
    void GetClientRect(RECT* rect) const;
    // The window's system menu, null when it has none; revert is accepted and ignored.
    CMenu* GetSystemMenu(BOOL revert);

  protected:
    // Default processing of a message by the window system.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    IDialogWindow* Window() const;

  private:
    friend class CDialog;
    friend class CPaintDC;
    CWnd(const CDialog* dialog, int id) : m_pDialog(dialog), m_nId(id) {}

    const CDialog* m_pDialog = nullptr;  // the dialog this window belongs to; a dialog's own is itself
    int m_nId = 0;
};

// A modal dialog made from a resource template. OK (command 1, Enter) reaches OnOK, Cancel (command 2,
// Esc, the close box) OnCancel; both end the dialog unless a derived class overrides them.
class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    UINT GetTemplateId() const { return m_nTemplateId; }
    CWnd* GetParent() const { return m_pParent; }

    // Runs the dialog through the window system in force; the EndDialog result, -1 when it cannot run.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    // Entry point of every message the window system delivers: the dialog's message map. This one
    // routes WM_COMMAND to OnCommand and leaves everything else to default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Commands of the dialog base: IDOK to OnOK, IDCANCEL to OnCancel. TRUE when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // The window system attaches the realised window while the dialog runs; tests attach their own.
    void Attach(IDialogWindow* window) { m_pWindow = window; }
    void Detach() { m_pWindow = nullptr; }
    IDialogWindow* GetAttachedWindow() const { return m_pWindow; }

  protected:
    virtual void DoDataExchange() {}

  private:
    friend class CWnd;
    CWnd* Control(int id) const;
    CMenu* SystemMenu();

    UINT m_nTemplateId;
    CWnd* m_pParent;
    IDialogWindow* m_pWindow = nullptr;
    mutable std::map<int, std::unique_ptr<CWnd>> m_controls;
    std::unique_ptr<CMenu> m_systemMenu;
};

// A window's system menu: items appended go to the window system's menu of that window.
class CMenu {
  public:
    explicit CMenu(IDialogWindow* window) : m_pWindow(window) {}
    BOOL AppendMenu(UINT flags, UINT id = 0, const char* text = nullptr);

  private:
    IDialogWindow* m_pWindow;
};

// The device context of one paint of a window, from construction to destruction.
class CPaintDC {
  public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);

  private:
    IDialogWindow* m_pWindow;
    HDC m_hDC;
};
