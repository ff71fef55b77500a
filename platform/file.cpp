/*
 * Wraps one read-only POSIX descriptor, so a file must be opened before its bytes or its length
 * can be asked for. Opening reports failure through its return value and an optional exception
 * object, while reading and length queries throw; both kinds of report carry an errno value and
 * the stored file name. Status queries by name need no open file.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

int CauseOf(int osError) {
    switch (osError) {
        case ENOENT:
            return CFileException::fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
            return CFileException::badPath;
        case EACCES:
        case EPERM:
            return CFileException::accessDenied;
        default:
            return CFileException::generic;
    }
}

}  // namespace

CFile::~CFile() {
    Close();
}

BOOL CFile::Open(const char* fileName, UINT /*openFlags*/, CFileException* error) {
    Close();
    m_strFileName = fileName;
    m_fd = fileName ? ::open(fileName, O_RDONLY | O_CLOEXEC) : -1;
    if (m_fd < 0) {
        const int osError = fileName ? errno : ENOENT;
        if (error) {
            *error = CFileException(CauseOf(osError), osError, m_strFileName);
        }
        return FALSE;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Taken before Close, since closing may change errno. A directory can be opened read-only,
        // so it is turned away here and not at the first read.
        const int osError = S_ISDIR(st.st_mode) ? EISDIR : errno;
        Close();
        if (error) {
            *error = CFileException(CFileException::accessDenied, osError, m_strFileName);
        }
        return FALSE;
    }
    return TRUE;
}

// Keeps reading until count bytes have arrived or the file ends: asked for 16 bytes of a 10-byte
// file, it gets 10, then 0, and returns 10.
UINT CFile::Read(void* buffer, UINT count) {
    if (m_fd < 0) {
        throw CFileException(CFileException::generic, EBADF, m_strFileName);
    }
    auto* out = static_cast<char*>(buffer);
    UINT done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw CFileException(CauseOf(errno), errno, m_strFileName);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<UINT>(n);
    }
    return done;
}

std::int64_t CFile::GetLength() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        throw CFileException(CFileException::generic, m_fd < 0 ? EBADF : errno, m_strFileName);
    }
    return st.st_size;
}

void CFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second Close, or the destructor after one, do nothing.
        m_fd = -1;
    }
}

BOOL CFile::GetStatus(const char* fileName, CFileStatus& status) {
    struct stat st {};
    if (!fileName || ::stat(fileName, &st) != 0) {
        return FALSE;
    }
    status.m_size = st.st_size;
    status.m_mtime = st.st_mtime;
    status.m_szFullName = fileName;
    return TRUE;
}
