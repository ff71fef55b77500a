// What the adapter panel shows, shared with the command line's adapters, release and renew: the report
// of one adapter and the messages of Release and Renew (adapter_report.h).
#include "app/adapter_report.h"

#include <cstdarg>

#include "platform/datetime.h"

// The included header declares this constant extern, which gives it external linkage; a
// namespace-scope const would otherwise be private to this file.
const char* const kAdapterIntroduction =
    "Kestrano delivers an e-mail message straight to the recipient's own mail server.\r\n"
    "Type the recipient's address into To and yours into From, write the message and press Send:\r\n"
    "the mail exchangers of the recipient's domain are asked of the DNS servers of the adapters\r\n"
    "above, and the message goes to them over SMTP, lowest preference first.\r\n"
    "Release and Renew give up or renew the DHCP lease of the adapter chosen in the list.\r\n";

namespace {

// Local time of a lease; the empty text for a time that has none (a negative one).
CString LeaseTime(LONG seconds) {
    // The count is seconds since the start of 1970, so 86400 reads 1970-01-02 00:00:00 where local
    // time is UTC.
    return CTime(static_cast<std::time_t>(seconds)).Format("%Y-%m-%d %H:%M:%S");
}

// Adds one printf-formatted line to the report.
void AppendLine(CString& report, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The attribute above lets the compiler check arguments against the format. Callers pass
// GetString() because a CString object cannot go through "..."; temporaries they take it from live
// until the call returns.
void AppendLine(CString& report, const char* format, ...) {
    va_list args;
    va_start(args, format);
    CString line;
    line.FormatV(format, args);
    va_end(args);
    report += line;
}

}  // namespace

// Builds the text in display order, reading the adapter without changing it. A list with no
// entries adds no line at all.
CString AdapterReport(const CNetAdapterInfo& r) {
    CString report;
    AppendLine(report, "Adapter Index.%d Net adapter ---------------------------------------------\r\n%s\r\n",
               static_cast<int>(r.GetIndex()), r.GetDescription().GetString());
    AppendLine(report, "Adapter Name : %s\r\n", r.GetAdapterName().GetString());
    AppendLine(report, "Type : %s - %s\r\n", r.GetTypeName().GetString(),
               r.IsDhcpEnabled() ? "Dynamic Address (DHCP)" : "Static IP");
    // Address and mask are paired by the same index; the printed number is one higher, so entry 0
    // shows as IP.1.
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
    // A static address has no lease, so the server and both times are left out for it.
    if (r.IsDhcpEnabled()) {
        AppendLine(report, "DHCP Server : %s\r\n", r.GetDhcpServer().GetString());
        AppendLine(report, "Lease Obtained : %s\r\n", LeaseTime(r.GetLeaseObtained()).GetString());
        AppendLine(report, "Lease Expires : %s\r\n", LeaseTime(r.GetLeaseExpires()).GetString());
    }
    AppendLine(report, "WINS Enabled : %s\r\n", r.IsWinsEnabled() ? "Yes" : "No");
    // The Yes or No line is always there; the two server lines follow just after a Yes.
    if (r.IsWinsEnabled()) {
        AppendLine(report, "Primary WINS Server : %s\r\n", r.GetPrimaryWinsServer().GetString());
        AppendLine(report, "Secondary WINS Server : %s\r\n", r.GetSecondaryWinsServer().GetString());
    }
    AppendLine(report, "Current IP : %s\r\n", r.GetCurrentIpAddress().GetString());
    AppendLine(report, "MAC Address : %s\r\n", r.GetMacAddress().GetString());
    // This empty line ends the report; the dialog adds another line break before the introduction.
    report += "\r\n";
    return report;
}

// The description is an argument, not part of the format, so a percent sign in it is printed as it
// stands.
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
