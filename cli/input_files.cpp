#include "cli/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/delivery_report.h"  // PrintableText
#include "mail/attachment.h"

namespace {

// Closes the descriptor on every way out.
class OpenFile {
  public:
    // O_NONBLOCK: opening a pipe must not wait for a writer; a regular file reads as it would anyway.
    explicit OpenFile(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int Fd() const { return m_fd; }

  private:
    int m_fd;
};

std::string Shown(const std::string& path) {
    return PrintableText(path, 200).str();
}

// "" for a regular file, else why it is not one.
std::string NotRegular(const struct stat& status) {
    if (S_ISREG(status.st_mode)) {
        return "";
    }
    return S_ISDIR(status.st_mode) ? " is a folder" : " is not a regular file";
}

// Reads until the end of the file, or until more than limit bytes are read, into one buffer sized by
// the file's length (one byte more, so that its end is seen): the buffer that goes on to the wire.
// False on a read error (errno set).
bool ReadAll(int fd, size_t length, size_t limit, CString* text) {
    std::string bytes(std::min(length, limit) + 1, '\0');
    size_t got = 0;
    while (got <= limit) {
        if (got == bytes.size()) {
            bytes.resize(std::min(2 * bytes.size(), limit + 1));  // a file that grows while read
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n == 0) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    *text = CString(std::move(bytes));
    return true;
}

}  // namespace

bool ReadBodyFile(const std::string& path, size_t maxBytes, CString* text, std::string* error) {
    const OpenFile file(path);
    struct stat status {};
    if (file.Fd() < 0 || ::fstat(file.Fd(), &status) != 0) {
        *error = "cannot read " + Shown(path) + ": " + std::strerror(errno);
        return false;
    }
    if (const std::string why = NotRegular(status); !why.empty()) {
        *error = Shown(path) + why + ": a body file is read whole, from a regular file";
        return false;
    }
    const std::string tooLong =
        Shown(path) + " is too long for a body: at most " + std::to_string(maxBytes) + " bytes";
    if (static_cast<size_t>(status.st_size) > maxBytes) {
        *error = tooLong;
        return false;
    }
    if (!ReadAll(file.Fd(), static_cast<size_t>(status.st_size), maxBytes, text)) {
        *error = "cannot read " + Shown(path) + ": " + std::strerror(errno);
        return false;
    }
    if (static_cast<size_t>(text->GetLength()) > maxBytes) {  // it grew while being read
        *error = tooLong;
        return false;
    }
    const size_t nul = text->view().find('\0');
    if (nul != std::string_view::npos) {
        *error = Shown(path) + " holds a NUL byte at offset " + std::to_string(nul) + ": a body is text";
        return false;
    }
    return true;
}

std::string AttachmentProblem(const std::string& path) {
    if (path.empty()) {
        return "an attachment needs a file name";
    }
    if (AttachmentName(path).find_first_of("\r\n") != std::string_view::npos) {
        return "the name of attachment " + Shown(path) + " holds a line break";
    }
    const OpenFile file(path);
    struct stat status {};
    if (file.Fd() < 0 || ::fstat(file.Fd(), &status) != 0) {
        return "cannot read attachment " + Shown(path) + ": " + std::strerror(errno);
    }
    if (const std::string why = NotRegular(status); !why.empty()) {
        return "attachment " + Shown(path) + why;
    }
    if (status.st_size > static_cast<off_t>(kMaxAttachmentBytes)) {
        return "attachment " + Shown(path) + " is " + std::to_string(status.st_size) +
               " bytes, more than the " + std::to_string(kMaxAttachmentBytes) + " an attachment may have";
    }
    return "";
}

bool ReadPasswordFile(const std::string& path, CString* password, std::string* error) {
    const OpenFile file(path);
    struct stat status {};
    if (file.Fd() < 0 || ::fstat(file.Fd(), &status) != 0) {
        *error = "cannot read the password file " + Shown(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = "the password file " + Shown(path) + " is not a regular file";
        return false;
    }
    CString bytes;
    if (!ReadAll(file.Fd(), kMaxPasswordFileBytes, kMaxPasswordFileBytes - 1, &bytes)) {
        *error = "cannot read the password file " + Shown(path) + ": " + std::strerror(errno);
        return false;
    }
    const std::string_view text = bytes.view();
    *password = CString(std::string(text.substr(0, text.find_first_of("\r\n"))));
    return true;
}
