/*
 * Supplies the host name and the application name. The latter comes from the CWinApp constructed
 * last, while it lives, and otherwise from the executable's path, read once on first need and then
 * kept.
 */
#include "platform/system.h"

#include <unistd.h>
#include <climits>
#include <cstring>
#include <string>

namespace {

CWinApp* g_app = nullptr;

std::string ExecutableBaseName() {
    char path[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    std::string name = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("Kestrano");
    name = name.substr(name.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes: "a.b.c" becomes "a.b". A leading dot is kept, so ".tool" does
    // not turn into an empty name.
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

const std::string& DefaultAppName() {
    static const std::string name = ExecutableBaseName();
    return name;
}

}  // namespace

BOOL GetComputerNameA(char* buffer, DWORD* size) {
    if (!buffer || !size) {
        return FALSE;
    }
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return FALSE;
    }
    const DWORD length = static_cast<DWORD>(std::strlen(name));
    // The NUL needs room too: a 7-byte name needs a size of 8, yet success reports 7.
    if (length + 1 > *size) {
        *size = length + 1;
        return FALSE;
    }
    std::memcpy(buffer, name, length + 1);
    *size = length;
    return TRUE;
}

// Only the pointer is kept, so a name passed in must outlive this object.
CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : DefaultAppName().c_str()) {
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

CWinApp* AfxGetApp() {
    return g_app;
}

const char* AfxGetAppName() {
    return g_app ? g_app->m_pszAppName : DefaultAppName().c_str();
}
