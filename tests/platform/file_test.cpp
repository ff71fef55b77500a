/*
 * Runs CFile against real files: the size by path and by handle, a read to the end, and failures
 * to open or read. A failed Open returns false and fills the optional exception object, while a
 * failed Read throws. Known content comes from a helper that keeps a temporary file on disk for as
 * long as it is in scope.
 */
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"

namespace {

class TempFile {
  public:
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/kestrano-file-XXXXXX";
        // mkstemp overwrites the X's in the array, so the path is copied after the call. The
        // stream below is a temporary that flushes and closes at the end of its statement.
        const int fd = ::mkstemp(name);
        ::close(fd);
        m_path = name;
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const char* Path() const { return m_path.c_str(); }

  private:
    std::string m_path;
};

TEST(CFile, StatusOpenAndReadToTheEnd) {
    // The explicit length 9 keeps the embedded NUL, giving 9 + 70000 = 70009 bytes.
    const std::string content = std::string("head\0tail", 9) + std::string(70000, 'z');
    TempFile file(content);
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(file.Path(), status));
    EXPECT_EQ(status.m_size, static_cast<std::int64_t>(content.size()));

    CFile f;
    ASSERT_TRUE(f.Open(file.Path(), CFile::modeRead | CFile::shareDenyNone));
    EXPECT_EQ(f.GetLength(), static_cast<std::int64_t>(content.size()));
    // Ten bytes more than the file holds, so the read must stop at its end.
    std::string read(content.size() + 10, '\0');
    const UINT n = f.Read(read.data(), static_cast<UINT>(read.size()));
    ASSERT_EQ(n, content.size());
    read.resize(n);
    EXPECT_EQ(read, content);
    EXPECT_EQ(f.Read(read.data(), 10), 0u);
}

TEST(CFile, MissingFileAndDirectoryFailToOpen) {
    CFileStatus status;
    EXPECT_FALSE(CFile::GetStatus("/nonexistent/kestrano", status));
    CFile f;
    CFileException error(CFileException::none, 0, "");
    EXPECT_FALSE(f.Open("/nonexistent/kestrano", CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_strFileName, "/nonexistent/kestrano");
    EXPECT_FALSE(f.Open("/tmp", CFile::modeRead, &error));
}

TEST(CFile, ReadOfAFileThatCannotBeReadThrows) {
    CFile f;
    ASSERT_TRUE(f.Open("/proc/self/mem", CFile::modeRead));  // opens, but reading offset 0 fails
    char buffer[16];
    EXPECT_THROW(f.Read(buffer, sizeof buffer), CFileException);
    CFile closed;
    EXPECT_THROW(closed.Read(buffer, sizeof buffer), CFileException);
}

}  // namespace
