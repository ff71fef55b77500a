// The Send command: the recipient's domain, its exchangers from the adapters' DNS servers, and one
// delivery attempt per exchanger in order of preference until one accepts.

#include "app/address_limits.h"
#include "app/delivery_report.h"
#include "app/kestrano_dlg.h"
#include "app/send_message.h"
#include "dns/idna.h"
#include "dns/resolve_mx.h"
#include "mail/smtp_observer.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "res/resource.h"

namespace {

// The wait cursor of the application object for one attempt; ended also when an exception leaves it.
class WaitCursorDuringAttempt {
  public:
    WaitCursorDuringAttempt() : m_app(AfxGetApp()) {
        if (m_app) {
            m_app->BeginWaitCursor();
        }
    }
    ~WaitCursorDuringAttempt() {
        if (m_app && !m_ended) {
            m_app->EndWaitCursor();
        }
    }
    WaitCursorDuringAttempt(const WaitCursorDuringAttempt&) = delete;
    WaitCursorDuringAttempt& operator=(const WaitCursorDuringAttempt&) = delete;

    // A message box shown during the call may have taken the cursor away: show it again, then end it.
    void RestoreAndEnd() {
        if (m_app) {
            m_app->RestoreWaitCursor();
            m_app->EndWaitCursor();
        }
        m_ended = true;
    }

  private:
    CWinApp* m_app;
    bool m_ended = false;
};

// The thread's delivery observer while it lives: keeps the report of each connect the sessions make.
class ConnectReportKeeper final : public ISmtpObserver {
  public:
    explicit ConnectReportKeeper(ConnectReport* kept) : m_kept(kept), m_before(GetDeliveryObserver()) {
        *m_kept = ConnectReport();
        SetDeliveryObserver(this);
    }
    ~ConnectReportKeeper() override { SetDeliveryObserver(m_before); }
    ConnectReportKeeper(const ConnectReportKeeper&) = delete;
    ConnectReportKeeper& operator=(const ConnectReportKeeper&) = delete;

    void OnConnectReport(const ConnectReport& report) override { *m_kept = report; }

  private:
    ConnectReport* m_kept;
    ISmtpObserver* m_before;
};

}  // namespace

// The illegal-address box, its reason as detail (none for the domain rule), and the focus on the box.
void CKestranoDlg::RefuseAddress(int id, const CString& why) {
    AfxMessageBox(kIllegalAddressMessage, MB_OK, 0, why);
    if (CWnd* box = GetDlgItem(id)) {
        box->SetFocus();
    }
}

// The To and From texts may go into RCPT TO, MAIL FROM and the header lines, in their outgoing form.
bool CKestranoDlg::AddressesMayGoOut() {
    const struct {
        int id;
        const char* role;
    } boxes[] = {{IDC_TO, "recipient"}, {IDC_FROM, "sender"}};
    for (const auto& box : boxes) {
        CString address;
        CString wire;
        GetDlgItemText(box.id, address);
        const CString problem = OutgoingAddressProblem(address, box.role, &wire);
        if (!problem.IsEmpty()) {
            RefuseAddress(box.id, problem);
            return false;
        }
    }
    return true;
}

void CKestranoDlg::OnOK() {
    CString to;
    GetDlgItemText(IDC_TO, to);
    const int domainStart = RecipientDomainStart(to);
    if (domainStart < 0) {
        RefuseAddress(IDC_TO, CString());
        return;
    }
    if (!AddressesMayGoOut()) {
        return;
    }
    const CString domain = to.Mid(domainStart);
    std::string asciiDomain;
    std::string why;
    if (!DomainToAscii(domain.view(), &asciiDomain, &why)) {
        RefuseAddress(IDC_TO, CString(why));
        return;
    }

    MxRecordArray records;
    CLookupReport lookup;
    if (!ResolveMxRecords(asciiDomain.c_str(), records, &lookup) || records.GetSize() < 1) {
        AfxMessageBox(LookupFailedMessage(domain), MB_OK, 0, lookup.Details());
        return;
    }
    CDeliveryReport report;
    const int sent = TryExchangersInOrder(records, [this, &report](const MxRecord& exchanger) {
        SendToExchanger(exchanger.exchange);
        report.Add(exchanger, m_lastAttempt, &m_lastConnect);
        return m_lastAttempt;
    });
    if (sent) {
        AfxMessageBox(kSentMessage, MB_ICONINFORMATION, 0);
    } else {
        AfxMessageBox(kNotSentMessage, MB_ICONEXCLAMATION, 0, report.Details());
    }
}

int CKestranoDlg::SendToExchanger(CString host) {
    CString to;
    CString from;
    CString body;
    GetDlgItemText(IDC_TO, to);
    GetDlgItemText(IDC_FROM, from);
    GetDlgItemText(IDC_BODY, body);
    OutgoingMessage message;
    message.to = OutgoingForm(to);
    message.from = OutgoingForm(from);
    message.forms = ComposeMessageForms(message.to, message.from);
    message.body = ShareText(std::move(body));

    WaitCursorDuringAttempt waitCursor;
    const ConnectReportKeeper keeper(&m_lastConnect);
    m_lastAttempt = SmtpOutcome();
    const int result = SendMessageToHost(host, message, &m_lastAttempt);
    waitCursor.RestoreAndEnd();
    return result;
}
