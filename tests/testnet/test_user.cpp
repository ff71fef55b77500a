#include "tests/testnet/test_user.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/linux/dhcp/command_runner.h"

namespace {

const std::vector<std::string> kSystemFolders = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// useradd and userdel lock the account files; another test making its user at the same moment holds
// the lock for a moment, so a failure is tried again a few times.
bool RunAccountTool(const std::vector<std::string>& argv) {
    std::vector<std::string> command = argv;
    command[0] = linuxnet::FindProgram(kSystemFolders, argv[0]);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!command[0].empty() && linuxnet::RunCommand(command, std::chrono::steady_clock::now() +
                                                                     std::chrono::seconds(20)) == NO_ERROR) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
    }
    return false;
}

}  // namespace

TestUser::TestUser() : m_name("kestrano-t" + std::to_string(getpid())) {
    if (getpwnam(m_name.c_str())) {
        RunAccountTool({"userdel", m_name});  // left by an earlier run of ours that was killed
    }
    if (!RunAccountTool(
            {"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group", m_name})) {
        return;
    }
    m_made = true;
    if (const passwd* entry = getpwnam(m_name.c_str())) {
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
    }
    m_made = m_uid != 0;
}

TestUser::~TestUser() {
    if (m_made || getpwnam(m_name.c_str())) {
        RunAccountTool({"userdel", m_name});
    }
}
