/*
 * Drives the openssl command line to build two certificate authorities per process, of which
 * SSL_CERT_FILE names one. MakeServerCertificate then makes a key and a request and has an
 * authority sign it; the kind decides the authority, the name and the dates, and a self-signed
 * certificate needs neither request nor authority. Errors travel as strings, with "" for success,
 * and the first one ends the work. Whichever public function is called first creates the
 * authorities, and their folder is removed when the process exits.
 */
#include "tests/support/tls_certificates.h"

#include <arpa/inet.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/linux/dhcp/command_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

// The keys are P-256: quick to make and to use, so the tests spend their time on the dialogue.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};

// Runs openssl with a limit of 30 seconds. Once the program's path is in front, argument 1 is the
// subcommand, so a failing {"req", ...} gives "openssl req failed: " and what openssl printed.
std::string Openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kOpenssl);
    std::string output;
    const DWORD result =
        linuxnet::RunCommand(arguments, std::chrono::steady_clock::now() + std::chrono::seconds(30), &output,
                             linuxnet::OutputStreams::StandardOutputAndErrors);
    return result == NO_ERROR ? "" : "openssl " + arguments.at(1) + " failed: " + output;
}

// The first list is taken by value, so a shared one such as kNewKey stays as it is when passed
// here.
std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// A file that cannot be opened leaves the stream failed, so the one check at the end covers that
// too. Empty text still creates the file.
bool Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// A CA in folder: its key, its certificate, and what `openssl ca` needs to issue with chosen dates.
std::string MakeAuthority(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    // copy_extensions carries the request's subjectAltName into the certificate; without it the
    // name to be checked would be lost. unique_subject = no lets one authority issue several
    // certificates for the same name.
    const std::string config =
        "[ca]\ndefault_ca = this\n"
        "[this]\ndir = " +
        folder.string() +
        "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\nserial = $dir/serial\n"
        "certificate = $dir/ca.pem\nprivate_key = $dir/ca.key\ndefault_md = sha256\n"
        "policy = any\ncopy_extensions = copy\nunique_subject = no\nx509_extensions = server\n"
        "[any]\norganizationName = optional\ncommonName = supplied\n"
        "[server]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature, keyEncipherment\n"
        "extendedKeyUsage = serverAuth\n";
    // `openssl ca` expects its database and its serial file to exist before the first certificate:
    // an empty index and a first number, in hex.
    if (!Write(folder / "ca.cnf", config) || !Write(folder / "index.txt", "") ||
        !Write(folder / "serial", "1000\n")) {
        return "cannot write the files of " + name;
    }
    // The authority signs its own certificate. CA:TRUE and keyCertSign are what let a client
    // accept it as the issuer of others.
    return Openssl(With({"req", "-x509"},
                        With(kNewKey, {"-keyout", (folder / "ca.key").string(), "-out",
                                       (folder / "ca.pem").string(), "-subj", "/O=Kestrano tests/CN=" + name,
                                       "-days", "3650", "-addext", "basicConstraints=critical,CA:TRUE",
                                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"})));
}

struct Authorities {
    fs::path folder;
    std::string error;

    fs::path Trusted() const { return folder / "trusted"; }
    fs::path Stranger() const { return folder / "stranger"; }
};

const Authorities& MadeAuthorities() {
    // A local static is initialised once, even with several threads calling. A failure is kept as
    // well: later calls return the same error and do not try again.
    static const Authorities s_made = [] {
        Authorities made;
        made.folder = fs::temp_directory_path() / ("kestrano-ca-" + std::to_string(::getpid()));
        // A folder left by an earlier process with the same id would bring its old index and
        // serial along.
        fs::remove_all(made.folder);
        made.error = MakeAuthority(made.Trusted(), "Kestrano test CA");
        if (made.error.empty()) {
            made.error = MakeAuthority(made.Stranger(), "Kestrano stranger CA");
        }
        // Only the trusted authority is named, and only once both stand; what the stranger issues
        // then has no issuer in that file.
        if (made.error.empty()) {
            ::setenv("SSL_CERT_FILE", (made.Trusted() / "ca.pem").c_str(), 1);
        }
        // atexit takes a plain function, so the lambda cannot capture the folder and builds its
        // path again. A forked child that exits has another pid and leaves its parent's folder
        // alone.
        std::atexit([] {
            fs::remove_all(fs::temp_directory_path() / ("kestrano-ca-" + std::to_string(::getpid())));
        });
        return made;
    }();
    return s_made;
}

// A request for name's certificate, its key beside it: a name's, or an address's when name is one.
std::string MakeRequest(const std::string& name, const CertificateFiles& files, const fs::path& request) {
    unsigned char address[16];
    const bool isAddress =
        ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
    return Openssl(
        With({"req", "-new"},
             With(kNewKey, {"-keyout", files.key.string(), "-out", request.string(), "-subj",
                            "/O=Kestrano tests/CN=" + name, "-addext",
                            std::string("subjectAltName=") + (isAddress ? "IP:" : "DNS:") + name})));
}

// Issues the request by the CA in authority, valid from start to end (YYYYMMDDHHMMSSZ). The issuer is
// not appended: a client must find it in its own store, or call it unknown.
std::string Issue(const fs::path& authority, const fs::path& request, const std::string& start,
                  const std::string& end, const CertificateFiles& files) {
    // -batch keeps openssl from asking for a confirmation that nobody would give; -notext leaves
    // the PEM block alone in the file.
    return Openssl({"ca", "-batch", "-notext", "-config", (authority / "ca.cnf").string(), "-in",
                    request.string(), "-out", files.certificate.string(), "-startdate", start, "-enddate",
                    end});
}

}  // namespace

std::string TrustTestCertificateAuthority() {
    return MadeAuthorities().error;
}

std::string MakeServerCertificate(const fs::path& folder, const std::string& name, CertificateKind kind,
                                  CertificateFiles* files) {
    const Authorities& authorities = MadeAuthorities();
    if (!authorities.error.empty()) {
        return authorities.error;
    }
    fs::create_directories(folder);
    // Counts over all calls of the process, so certificates in one folder do not overwrite each
    // other: server-1.pem, then server-2.pem. It is a plain int, so calls must not overlap.
    static int s_made = 0;
    const std::string stem = "server-" + std::to_string(++s_made);
    files->certificate = folder / (stem + ".pem");
    files->key = folder / (stem + ".key");
    if (kind == CertificateKind::kSelfSigned) {
        return Openssl(With({"req", "-x509"}, With(kNewKey, {"-keyout", files->key.string(), "-out",
                                                             files->certificate.string(), "-subj",
                                                             "/O=Kestrano tests/CN=" + name, "-days", "30",
                                                             "-addext", "subjectAltName=DNS:" + name})));
    }
    const fs::path request = folder / (stem + ".csr");
    // For "mail.test" the wrong name is "other.mail.test". Issuer and dates stay good, so the name
    // is all a client can object to.
    const std::string failed =
        MakeRequest(kind == CertificateKind::kWrongName ? "other." + name : name, *files, request);
    if (!failed.empty()) {
        return failed;
    }
    const fs::path authority =
        kind == CertificateKind::kUnknownIssuer ? authorities.Stranger() : authorities.Trusted();
    if (kind == CertificateKind::kExpired) {
        return Issue(authority, request, "20200101000000Z", "20201231235959Z", *files);
    }
    if (kind == CertificateKind::kNotYetValid) {
        return Issue(authority, request, "20900101000000Z", "20901231235959Z", *files);
    }
    // Issued, wrong-name and unknown-issuer certificates share this long validity, which keeps the
    // dates out of their verdicts.
    return Issue(authority, request, "20240101000000Z", "20491231235959Z", *files);
}
