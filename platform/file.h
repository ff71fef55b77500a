// CFile: a file opened for reading, its status query, and CFileException, the one exception a read throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>

#include "platform/cstring.h"

struct CFileStatus {
    std::int64_t m_size = 0;
    std::time_t m_mtime = 0;
    CString m_szFullName;
};

class CFileException : public std::exception {
  public:
    enum Cause { none = 0, generic = 1, fileNotFound = 2, badPath = 3, accessDenied = 5, endOfFile = 14 };

    CFileException(int cause, int osError, const CString& fileName)
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}
    const char* what() const noexcept override { return "file error"; }

    int m_cause;
    int m_lOsError;  // errno
    CString m_strFileName;
};

class CFile {
  public:
    enum OpenFlags : UINT { modeRead = 0x0000, shareDenyNone = 0x0040, typeBinary = 0x8000 };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();

    // Nonzero on success; on failure the exception, when given, is filled in.
    BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr);
    // The count read (0 at the end of the file); throws CFileException when the read fails.
    UINT Read(void* buffer, UINT count);
    std::int64_t GetLength() const;
    void Close();

    // The size and modification time of a named file; FALSE when it cannot be had.
    static BOOL GetStatus(const char* fileName, CFileStatus& status);

  private:
    int m_fd = -1;
    CString m_strFileName;
};
