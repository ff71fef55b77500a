// The main dialog's construction, start-up, system menu, painting and message map.
#include "app/kestrano_dlg.h"

#include "app/about_dlg.h"
#include "platform/codepage.h"
#include "res/resource.h"

namespace {

constexpr const char* kDefaultTo = "recipient@example.com";
constexpr const char* kDefaultFrom = "sender@example.com";
// "这封邮件是直接通过“Kestrano”传送的。", written in code page 936 like the resources.
constexpr const char* kDefaultBodyCp936 =
    "\xD5\xE2\xB7\xE2\xD3\xCA\xBC\xFE\xCA\xC7\xD6\xB1\xBD\xD3\xCD\xA8\xB9\xFD\xA1\xB0Kestrano\xA1\xB1\xB4\xAB"
    "\xCB\xCD\xB5\xC4\xA1\xA3";

}  // namespace

CKestranoDlg::CKestranoDlg(CWnd* parent)
    : CDialog(IDD_KESTRANO_DIALOG, parent), m_hIcon(AfxLoadIcon(IDR_MAINFRAME)) {}

CKestranoDlg::~CKestranoDlg() = default;

BOOL CKestranoDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        CString aboutItem;
        AfxLoadString(IDS_ABOUTBOX, aboutItem);
        if (!aboutItem.IsEmpty()) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutItem);
        }
    }
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    FillAdapterList(0);

    SetDlgItemText(IDC_TO, kDefaultTo);
    SetDlgItemText(IDC_FROM, kDefaultFrom);
    // The box takes texts in the process's code page, which need not be the one the text was written in.
    SetDlgItemText(IDC_BODY, ConvertCodePage(kDefaultBodyCp936, CP_GBK, CP_ACP).c_str());
    return TRUE;  // the focus goes to the first control in tab order, the To box
}

LRESULT CKestranoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SYSCOMMAND:
            OnSysCommand(static_cast<UINT>(wParam), lParam);
            return 0;
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<LRESULT>(OnQueryDragIcon());
        default:
            return CDialog::WindowProc(message, wParam, lParam);
    }
}

BOOL CKestranoDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    if (id == IDC_ADAPTER_LIST && code == CBN_SELCHANGE) {
        OnSelchangeAdapterList();
        return TRUE;
    }
    if (id == IDC_RELEASE && code == BN_CLICKED) {
        OnRelease();
        return TRUE;
    }
    if (id == IDC_RENEW && code == BN_CLICKED) {
        OnRenew();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CKestranoDlg::OnSysCommand(UINT id, LPARAM lParam) {
    // The low four bits of a system command are the window system's own.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    DefWindowProc(WM_SYSCOMMAND, id, lParam);
}

void CKestranoDlg::OnPaint() {
    if (!IsIconic()) {
        DefWindowProc(WM_PAINT, 0, 0);
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    const int x = (rect.right - rect.left - cx + 1) / 2;
    const int y = (rect.bottom - rect.top - cy + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HICON CKestranoDlg::OnQueryDragIcon() {
    return m_hIcon;
}
