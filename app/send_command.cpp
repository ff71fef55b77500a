// The Send command: the recipient's domain, its exchangers from the adapters' DNS servers, and one
// delivery attempt per exchanger in order of preference until one accepts.
#include <cstring>

#include "app/address_limits.h"
#include "app/delivery_report.h"
#include "app/kestrano_dlg.h"
#include "app/send_message.h"
#include "dns/idna.h"
#include "dns/resolve_mx.h"
#include "mail/maildispatch.h"
#include "mail/smtp_observer.h"
#include "mail/textformat.h"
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

// The name the message carries in its sender display form and subject.
CString ComputerName() {
    char name[128] = {};
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);  // a failed call leaves the buffer empty, which the fallback covers
    if (name[0] == '\0') {
        std::strcpy(name, "Error Computer Name");
    }
    return CString(name);
}

}  // namespace

int FindPreferredMx(const MxRecordArray* records) {
    if (!records || records->GetSize() == 0) {
        return -1;
    }
    int best = 0;
    int lowest = records->GetAt(0).preference;
    for (int i = 1; i < records->GetSize(); ++i) {
        if (records->GetAt(i).preference < lowest) {  // strictly lower: equals keep the lookup's order
            best = i;
            lowest = records->GetAt(i).preference;
        }
    }
    return best;
}

int TryExchangersInOrder(MxRecordArray& records, const std::function<SmtpOutcome(const MxRecord&)>& attempt) {
    while (records.GetSize() > 0) {
        const int next = FindPreferredMx(&records);
        const MxRecord exchanger = records.GetAt(next);
        records.RemoveAt(next, 1);  // the others keep their order
        const SmtpOutcome outcome = attempt(exchanger);
        if (outcome.accepted) {
            return 1;
        }
        if (outcome.EndsDelivery()) {  // a backup exchanger that took it would bounce or lose it later
            return 0;
        }
        if (outcome.failure == SmtpFailure::kCancelled) {  // the user has ended the command
            return 0;
        }
    }
    return 0;
}

int RecipientDomainStart(const CString& to) {
    const int at = to.Find('@');
    return at > 0 && at < to.GetLength() - 1 ? at + 1 : -1;
}

CString OutgoingForm(const CString& address) {
    CString wire;
    return OutgoingAddressProblem(address, "", &wire).IsEmpty() ? wire : CString();
}

MessageForms ComposeMessageForms(const CString& to, const CString& from) {
    const CString computerName = ComputerName();
    MessageForms forms;
    forms.fromDisplay.Format("\"%s\" <%s>", computerName.GetString(), from.GetString());
    forms.toDisplay.Format("\"%s\" <%s>", "Torvane", to.GetString());
    forms.subject.Format("[%s] - Test [%s]", computerName.GetString(), AfxGetAppName());
    return forms;
}

CString LookupFailedMessage(const CString& domain) {
    return FormatText("Parse email (%s) MX host failed.", domain.GetString());
}

int SendMessageToHost(const char* host, const OutgoingMessage& message, SmtpOutcome* outcome) {
    MailMessage mail;  // no charset or further recipients; AUTH only from the command line
    mail.host = host;
    mail.from = message.from;
    mail.to = message.to;
    mail.fromDisplay = message.forms.fromDisplay;
    mail.toDisplay = message.forms.toDisplay;
    mail.subject = message.forms.subject;
    mail.body = message.body;
    mail.attachments.Append(message.attachments);
    mail.port = message.port;
    mail.heloName = message.heloName;
    mail.user = message.user;
    mail.password = message.password;
    mail.auth = message.user.IsEmpty() ? 0 : 1;
    return SendMail(0, mail, outcome, message.dialogue);
}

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
