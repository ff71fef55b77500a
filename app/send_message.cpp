// The shared pieces of the Send command, which the dialog and the command line's send both use: the
// exchanger order, the address rule, the message forms and one attempt (send_message.h).
#include "app/send_message.h"

#include <cstring>

#include "app/address_limits.h"
#include "mail/maildispatch.h"
#include "mail/textformat.h"
#include "platform/system.h"

namespace {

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
