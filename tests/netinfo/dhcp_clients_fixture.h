// The folders of the DHCP clients laid out by a test, in a place root would trust, with stand-in
// programs that record the commands they are given.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/dhcp/trusted_path.h"
#include "platform/linux/kernel/link_snapshot.h"
#include "platform/linux/kernel/text_file.h"
#include "platform/linux/linux_ip_helper.h"
#include "tests/netinfo/started_process.h"

namespace dhcptest {

namespace fs = std::filesystem;
using linuxnet::LinkSnapshot;

inline constexpr std::int64_t kDuringLease =
    1797914520;  // 2026-12-22 04:42:00 UTC, inside the recorded leases

inline std::uint32_t Ip(const char* text) {
    std::uint32_t value = 0;
    EXPECT_TRUE(linuxnet::ParseDottedQuad(text, &value)) << text;
    return value;
}

inline LinkSnapshot Link(int index, const std::string& name, std::vector<const char*> addresses,
                         std::uint32_t lifetime = linuxnet::kForeverLifetime) {
    LinkSnapshot link;
    link.index = index;
    link.name = name;
    for (const char* address : addresses) {
        link.addresses.push_back({Ip(address), 24, lifetime});
    }
    return link;
}

// A folder for the test's files where root would trust them: files passed to a client must lie in folders
// that no one else may write, which /tmp is not.
inline std::string TrustedScratchBase() {
    for (const char* base : std::initializer_list<const char*>{"/run", std::getenv("XDG_RUNTIME_DIR")}) {
        if (base && linuxnet::UntrustedPathReason(std::string(base) + "/kestrano-probe").empty() &&
            access(base, W_OK) == 0) {
            return base;
        }
    }
    return "";
}

class DhcpClientsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string base = TrustedScratchBase();
        if (base.empty()) {
            GTEST_SKIP() << "needs a folder that only root or this user may write, as /run is to root";
        }
        std::string pattern = base + "/kestrano-dhcp-clients.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        for (const char* folder :
             {"bin", "run", "dhcp", "dhcpcd", "dhcpcd-run", "netif/leases", "netif/links", "nm", "nm-run"}) {
            fs::create_directories(root / folder);
        }
        paths.programFolders = {(root / "bin").string()};
        paths.runFolder = (root / "run").string();
        paths.dhclientLeaseFolder = (root / "dhcp").string();
        paths.dhcpcdLeaseFolder = (root / "dhcpcd").string();
        paths.dhcpcdRunFolder = (root / "dhcpcd-run").string();
        paths.networkdFolder = (root / "netif").string();
        paths.networkManagerLeaseFolder = (root / "nm").string();
        paths.networkManagerRunFolder = (root / "nm-run").string();
        paths.stateFolder = (root / "state").string();
        paths.commandTimeoutMs = 2000;
    }
    void TearDown() override {
        for (const pid_t pid : m_started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!root.empty()) {
            fs::remove_all(root);
        }
    }

#ifdef KESTRANO_IDLE_CLIENT
    // A copy of the idle stand-in at path (under root), to be started as a client's process.
    void InstallIdle(const fs::path& path) {
        fs::create_directories((root / path).parent_path());
        fs::copy_file(KESTRANO_IDLE_CLIENT, root / path, fs::copy_options::overwrite_existing);
        fs::permissions(root / path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    }
    // Starts program (under root) with argv as uid, in a network namespace of its own when asked; it is
    // killed at the end. Returns once the process runs program.
    pid_t StartIdle(const fs::path& program, const std::vector<std::string>& argv, uid_t uid = 0,
                    bool ownNamespace = false) {
        const fs::path log = root / "signals.log";
        std::ofstream{log, std::ios::app};
        fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        const pid_t pid = StartProcess({root / program, argv, uid, uid, "", ownNamespace, log});
        EXPECT_GT(pid, 0) << program << " did not start";
        if (pid > 0) {
            m_started.push_back(pid);
        }
        return pid;
    }
#endif
    // The signals the idle stand-ins got, one name a line.
    std::string Signals() {
        std::string text;
        linuxnet::ReadTextFile((root / "signals.log").string(), &text);
        return text;
    }
    bool Remembered(const std::string& interfaceName) {
        return fs::exists(root / "state" / ("dhcp-client." + interfaceName));
    }

    void CopySample(const char* sample, const fs::path& to) {
        fs::copy_file(fs::path(KESTRANO_NETINFO_DATA) / sample, root / to,
                      fs::copy_options::overwrite_existing);
    }
    void Write(const fs::path& to, const std::string& text) {
        std::ofstream(root / to) << text;
    }

    // A stand-in program: appends one line per argument (its own path first) to calls.log, then exits.
    void Program(const char* name, int status = 0, const char* extra = "") {
        const fs::path path = root / "bin" / name;
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                            << (root / "calls.log").string() << "'\necho . >> '"
                            << (root / "calls.log").string() << "'\n"
                            << extra << "\nexit " << status << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string Calls() {
        std::string text;
        linuxnet::ReadTextFile((root / "calls.log").string(), &text);
        return text;
    }
    std::string Bin(const char* name) {
        return (root / "bin" / name).string();
    }

    fs::path root;
    LinuxSystemPaths paths;
    std::vector<pid_t> m_started;
};

// A dhclient lease that lasts another ten minutes from now.
inline std::string CurrentDhclientLease(const char* interfaceName, const char* address) {
    const long now = static_cast<long>(std::time(nullptr));
    return std::string("lease {\n  interface \"") + interfaceName + "\";\n  fixed-address " + address +
           ";\n  option dhcp-lease-time 600;\n  option dhcp-server-identifier 198.18.0.1;\n  expire epoch " +
           std::to_string(now + 590) + ";\n}\n";
}

}  // namespace dhcptest
