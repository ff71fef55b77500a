/*
 * Renders what a session learnt of a mail server, either as text for a reader or as members of a
 * JSON object. In the text forms, extensions, certificate names and failure reasons pass through
 * Shown; the JSON form hands the raw strings to JsonWriter, which does its own escaping.
 */
#include "cli/dialogue_view.h"

#include "app/delivery_report.h"

namespace {

// A text from the server or its certificate, safe to print.
std::string Shown(const std::string& text) {
    return PrintableText(text).str();
}

// Without a subject the result is empty, so DescribeTls can append it unconditionally.
std::string CertificateNames(const TlsVerdict& verdict) {
    if (verdict.subject.empty()) {
        return "";
    }
    return " (" + Shown(verdict.subject) + ", issued by " + Shown(verdict.issuer) + ", until " +
           Shown(verdict.notAfter) + ")";
}

// A text, or null when it is empty.
void StringOrNull(JsonWriter& json, const std::string& text) {
    text.empty() ? json.Null() : json.String(text);
}

}  // namespace

// The separator depends on whether joined is still empty: SIZE and STARTTLS give "SIZE, STARTTLS".
std::string JoinExtensions(const std::vector<std::string>& extensions) {
    std::string joined;
    for (const std::string& extension : extensions) {
        joined += (joined.empty() ? "" : ", ") + Shown(extension);
    }
    return joined.empty() ? "none" : joined;
}

std::string DescribeTls(const SmtpTlsFacts& tls) {
    const TlsVerdict& v = tls.verdict;
    if (!tls.established) {
        // The certificate is named here too, in case one was seen before TLS failed.
        return "none: " + Shown(tls.error) + CertificateNames(v);
    }
    const std::string verdict =
        v.verified ? "certificate verified" : "certificate not verified: " + Shown(v.reason);
    return v.version + ", " + v.cipher + ", " + verdict + CertificateNames(v);
}

// The caller must have an object open: this adds keys to it and leaves it open.
void WriteDialogueJson(JsonWriter& json, const SmtpDialogueFacts& facts) {
    json.Key("ehlo").Bool(facts.ehlo).Key("capabilities");
    if (facts.ehlo) {
        json.BeginArray();
        for (const std::string& extension : facts.capabilities) {
            json.String(extension);
        }
        json.EndArray();
    } else {
        json.Null();
    }
    json.Key("tls");
    if (!facts.tlsWanted) {
        json.Null();
        // The null has completed the "tls" key, so the caller's object stays well formed on this
        // early return.
        return;
    }
    const SmtpTlsFacts& tls = facts.tls;
    const TlsVerdict& v = tls.verdict;
    json.BeginObject().Key("established").Bool(tls.established).Key("error").String(tls.error);
    json.Key("version");
    StringOrNull(json, v.version);
    json.Key("cipher");
    StringOrNull(json, v.cipher);
    json.Key("verified").Bool(v.verified).Key("reason").String(v.reason).Key("subject");
    StringOrNull(json, v.subject);
    json.Key("issuer");
    StringOrNull(json, v.issuer);
    json.Key("not_after");
    StringOrNull(json, v.notAfter);
    json.EndObject();
}
