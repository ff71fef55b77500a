/*
 * Checks an address before it is sent and produces the form that goes on the wire. AddressProblem
 * tests bytes first, then lengths, and returns the first fault as text. OutgoingAddressProblem
 * runs it on the typed address, converts that, and runs it again on the result, because conversion
 * can lengthen the domain.
 */
#include "app/address_limits.h"

#include <cstdio>
#include <string>

#include "dns/idna.h"

namespace {

// The first byte below 0x20, or 0x7f: NUL, CR, LF, TAB and the rest; -1 when there is none.
int FirstControlByte(const CString& text) {
    // Goes by the stored length, so a NUL inside the text is found too.
    for (int i = 0; i < text.GetLength(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            return i;
        }
    }
    return -1;
}

// The names of the control bytes that a reader may have meant to type.
const char* ControlByteName(char byte) {
    switch (byte) {
        case '\0':
            return " (NUL)";
        case '\t':
            return " (TAB)";
        case '\n':
            return " (LF)";
        case '\r':
            return " (CR)";
        default:
            return "";
    }
}

CString TooLong(const char* role, const char* what, int octets, int limit) {
    CString problem;
    problem.Format("the %s address%s is %d octets, more than the %d RFC 5321 allows", role, what, octets,
                   limit);
    return problem;
}

}  // namespace

CString AddressProblem(const CString& address, const char* role) {
    const int control = FirstControlByte(address);
    if (control >= 0) {
        CString problem;
        problem.Format("the %s address holds the control byte \\x%02x%s at offset %d", role,
                       static_cast<unsigned char>(address[control]), ControlByteName(address[control]),
                       control);
        return problem;
    }
    const int at = address.Find('@');
    // The index of "@" equals the octets before it: 64 passes, 65 is refused.
    if (at >= 0 && at > kMaxLocalPartOctets) {
        return TooLong(role, "'s local part", at, kMaxLocalPartOctets);
    }
    const int domain = at >= 0 ? address.GetLength() - at - 1 : 0;
    if (domain > kMaxDomainOctets) {
        return TooLong(role, "'s domain", domain, kMaxDomainOctets);
    }
    // The path is the address inside "<" and ">".
    if (address.GetLength() + 2 > kMaxPathOctets) {
        // The two brackets count, so 254 octets of address pass and 255 do not.
        return TooLong(role, " in its angle brackets", address.GetLength() + 2, kMaxPathOctets);
    }
    return CString();
}

CString OutgoingAddressProblem(const CString& address, const char* role, CString* wire, bool smtpUtf8) {
    CString problem = AddressProblem(address, role);
    if (!problem.IsEmpty()) {
        return problem;
    }
    std::string envelope, error;
    // On failure wire is left untouched.
    if (!EnvelopeAddress(address.view(), smtpUtf8, &envelope, &error)) {
        return CString(error);
    }
    *wire = CString(envelope);
    // wire is already set here, so it is fit for use only when the returned text is empty.
    problem = AddressProblem(*wire, role);
    if (!problem.IsEmpty() && *wire != address) {
        problem += " once its domain is in A-labels";
    }
    return problem;
}
