// The adapter panel: the combo box of adapters, the report of the chosen one, and Release and Renew.
#include <cstdarg>

#include "app/adapter_report.h"
#include "app/kestrano_dlg.h"
#include "platform/datetime.h"
#include "platform/ui.h"
#include "res/resource.h"

const char* const kAdapterIntroduction =
    "Kestrano delivers an e-mail message straight to the recipient's own mail server.\r\n"
    "Type the recipient's address into To and yours into From, write the message and press Send:\r\n"
    "the mail exchangers of the recipient's domain are asked of the DNS servers of the adapters\r\n"
    "above, and the message goes to them over SMTP, lowest preference first.\r\n"
    "Release and Renew give up or renew the DHCP lease of the adapter chosen in the list.\r\n";

namespace {

// Local time of a lease; the empty text for a time that has none (a negative one).
CString LeaseTime(LONG seconds) {
    return CTime(static_cast<std::time_t>(seconds)).Format("%Y-%m-%d %H:%M:%S");
}

// Adds one printf-formatted line to the report.
void AppendLine(CString& report, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLine(CString& report, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CString line;
    line.FormatV(format, args);
    va_end(args);
    report += line;
}

}  // namespace

CString AdapterReport(const CNetAdapterInfo& r) {
    CString report;
    AppendLine(report, "Adapter Index.%d Net adapter ---------------------------------------------\r\n%s\r\n",
               static_cast<int>(r.GetIndex()), r.GetDescription().GetString());
    AppendLine(report, "Adapter Name : %s\r\n", r.GetAdapterName().GetString());
    AppendLine(report, "Type : %s - %s\r\n", r.GetTypeName().GetString(),
               r.IsDhcpEnabled() ? "Dynamic Address (DHCP)" : "Static IP");
    for (int i = 0; i < r.GetIpAddressCount(); ++i) {
        AppendLine(report, "IP.%d : %s\tSubnet : %s\r\n", i + 1, r.GetIpAddress(i).GetString(),
                   r.GetSubnetMask(i).GetString());
    }
    for (int j = 0; j < r.GetDnsServerCount(); ++j) {
        AppendLine(report, "DNS.%d : %s\r\n", j + 1, r.GetDnsServer(j).GetString());
    }
    for (int k = 0; k < r.GetGatewayCount(); ++k) {
        AppendLine(report, "Gateway.%d : %s\r\n", k + 1, r.GetGateway(k).GetString());
    }
    if (r.IsDhcpEnabled()) {
        AppendLine(report, "DHCP Server : %s\r\n", r.GetDhcpServer().GetString());
        AppendLine(report, "Lease Obtained : %s\r\n", LeaseTime(r.GetLeaseObtained()).GetString());
        AppendLine(report, "Lease Expires : %s\r\n", LeaseTime(r.GetLeaseExpires()).GetString());
    }
    AppendLine(report, "WINS Enabled : %s\r\n", r.IsWinsEnabled() ? "Yes" : "No");
    if (r.IsWinsEnabled()) {
        AppendLine(report, "Primary WINS Server : %s\r\n", r.GetPrimaryWinsServer().GetString());
        AppendLine(report, "Secondary WINS Server : %s\r\n", r.GetSecondaryWinsServer().GetString());
    }
    AppendLine(report, "Current IP : %s\r\n", r.GetCurrentIpAddress().GetString());
    AppendLine(report, "MAC Address : %s\r\n", r.GetMacAddress().GetString());
    report += "\r\n";
    return report;
}

CString ReleasedMessage(const CString& description) {
    CString message;
    message.Format("All address information for [ %s ] has been released.", description.GetString());
    return message;
}

CString RenewedMessage(const CString& description) {
    CString message;
    message.Format("All address information for [ %s ] has been renewed.", description.GetString());
    return message;
}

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
