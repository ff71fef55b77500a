// The adapter panel: the combo box of adapters, the report of the chosen one, and Release and Renew.
#include "app/adapter_report.h"
#include "app/kestrano_dlg.h"
#include "platform/ui.h"
#include "res/resource.h"

namespace {

// Release or Renew on the chosen adapter; on success the list is read again and position p chosen again.
// The message of a successful operation, for the adapter's description.
using DoneMessage = CString (*)(const CString& description);

void ApplyToSelectedAdapter(CKestranoDlg& dialog, int (CNetAdapterInfo::*operation)(), DoneMessage done,
                            const char* failedText) {
    int position = -1;
    CNetAdapterInfo* r = dialog.GetSelectedAdapter(&position);
    if (!r) {
        return;
    }
    if (!(r->*operation)()) {
        AfxMessageBox(failedText, MB_ICONHAND, 0, r->GetOperationErrorText());  // the reason as detail
        return;
    }
    const CString message = done(r->GetDescription());  // before the list is read again, which deletes r
    dialog.FillAdapterList(position);
    AfxMessageBox(message, MB_ICONINFORMATION, 0);
}

}  // namespace

void CKestranoDlg::FillAdapterList(int selection) {
    m_adapterList.Refresh();
    CWnd* combo = GetDlgItem(IDC_ADAPTER_LIST);
    if (!combo) {
        return;
    }
    combo->SendMessage(CB_RESETCONTENT);
    const int count = m_adapterList.GetCount();
    for (int i = 0; i < count; ++i) {
        CNetAdapterInfo* adapter = m_adapterList.GetAt(i);
        if (!adapter) {
            continue;
        }
        const CString description = adapter->GetDescription();
        const LRESULT position =
            combo->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(description.GetString()));
        if (position >= 0) {
            combo->SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(position), i);
        }
    }
    const LRESULT entries = combo->SendMessage(CB_GETCOUNT);
    if (entries <= 0) {
        return;  // nothing to choose: the report box keeps what it shows
    }
    if (selection < 0 || selection >= entries) {
        selection = 0;
    }
    combo->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(selection));
    OnSelchangeAdapterList();
}

CNetAdapterInfo* CKestranoDlg::GetSelectedAdapter(int* position) {
    CWnd* combo = GetDlgItem(IDC_ADAPTER_LIST);
    const LRESULT current = combo ? combo->SendMessage(CB_GETCURSEL) : CB_ERR;
    if (position) {
        *position = static_cast<int>(current);
    }
    const LRESULT entries = combo ? combo->SendMessage(CB_GETCOUNT) : 0;
    const int count = m_adapterList.GetCount();
    if (current < 0 || current >= entries || current >= count) {
        return nullptr;
    }
    const LRESULT d = combo->SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(current));
    if (d < 0 || d >= count) {
        return nullptr;
    }
    return m_adapterList.GetAt(static_cast<int>(d));
}

void CKestranoDlg::OnSelchangeAdapterList() {
    CString text;
    if (const CNetAdapterInfo* r = GetSelectedAdapter(nullptr)) {
        text = AdapterReport(*r);
    }
    text += "\r\n";
    text += kAdapterIntroduction;
    SetDlgItemText(IDC_ADAPTER_INFO, text);
}

void CKestranoDlg::OnRelease() {
    ApplyToSelectedAdapter(*this, &CNetAdapterInfo::ReleaseAddress, ReleasedMessage, kReleaseFailedMessage);
}

void CKestranoDlg::OnRenew() {
    ApplyToSelectedAdapter(*this, &CNetAdapterInfo::RenewAddress, RenewedMessage, kRenewFailedMessage);
}
