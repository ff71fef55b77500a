// The Linux provider's reads that fill a buffer answer from the snapshot their sizing call read, so that
// the size they were given still fits when the system changed in between: links added, name servers
// added. Run on a thread in a network namespace of its own, whose links the test may change.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_ip_helper.h"
#include "tests/netinfo/run_ip.h"

namespace fs = std::filesystem;

namespace {

struct SnapshotCase {
    const char* name;
    // The sizing call, then the filling call into a buffer of the size the first one gave; the count of
    // entries the filled buffer holds.
    std::function<DWORD(CLinuxIpHelper&, void* buffer, ULONG* size)> read;
    std::function<int(const void* buffer)> count;
};

int CountAdapters(const void* buffer) {
    int count = 0;
    for (auto* a = static_cast<const IP_ADAPTER_INFO*>(buffer); a; a = a->Next) {
        ++count;
    }
    return count;
}

int CountAddresses(const void* buffer) {
    int count = 0;
    for (auto* a = static_cast<const IP_ADAPTER_ADDRESSES*>(buffer); a; a = a->Next) {
        ++count;
    }
    return count;
}

int CountDnsServers(const void* buffer) {
    int count = 0;
    for (auto* s = &static_cast<const IP_PER_ADAPTER_INFO*>(buffer)->DnsServerList; s; s = s->Next) {
        ++count;
    }
    return count;
}

class IpHelperSnapshotTest : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(IpHelperSnapshotTest, FillingCallAnswersFromTheSnapshotItsSizingCallRead) {
    const char* flag = std::getenv("KESTRANO_PRIVATE_NETNS");
    if (!flag || std::string(flag) != "1" || geteuid() != 0) {
        GTEST_SKIP()
            << "changes the links of a namespace of its own: needs the test runner's namespace, as root";
    }
    char folder[] = "/tmp/kestrano-snapshot.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    LinuxSystemPaths paths;
    paths.resolvConf = std::string(folder) + "/resolv.conf";
    for (std::string* path : {&paths.runFolder, &paths.dhclientLeaseFolder, &paths.dhcpcdLeaseFolder,
                              &paths.dhcpcdRunFolder, &paths.networkdFolder, &paths.networkManagerLeaseFolder,
                              &paths.networkManagerRunFolder, &paths.stateFolder}) {
        *path = std::string(folder) + "/none";
    }
    std::ofstream(paths.resolvConf) << "nameserver 127.0.0.1\n";
    std::thread worker([&] {
        // The thread's own namespace: what it reads and what the ip it starts changes are that namespace's.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_TRUE(RunIp({"link", "set", "lo", "up"}));
        CLinuxIpHelper helper(paths);
        ULONG size = 0;
        ASSERT_EQ(GetParam().read(helper, nullptr, &size), ERROR_BUFFER_OVERFLOW);
        ASSERT_TRUE(RunIp({"link", "add", "ksnap0", "type", "veth", "peer", "name", "ksnap1"}));
        std::ofstream(paths.resolvConf)
            << "nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\n";
        std::vector<unsigned char> buffer(size);
        ULONG filling = size;
        EXPECT_EQ(GetParam().read(helper, buffer.data(), &filling), NO_ERROR);
        EXPECT_EQ(GetParam().count(buffer.data()), 1);  // loopback, and its one name server, as sized
    });
    worker.join();
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Reads, IpHelperSnapshotTest,
                         ::testing::Values(SnapshotCase{"GetAdaptersInfo",
                                                        [](CLinuxIpHelper& h, void* b, ULONG* s) {
                                                            return h.GetAdaptersInfo(
                                                                static_cast<IP_ADAPTER_INFO*>(b), s);
                                                        },
                                                        CountAdapters},
                                           SnapshotCase{"GetPerAdapterInfo",
                                                        [](CLinuxIpHelper& h, void* b, ULONG* s) {
                                                            return h.GetPerAdapterInfo(
                                                                1, static_cast<IP_PER_ADAPTER_INFO*>(b), s);
                                                        },
                                                        CountDnsServers},
                                           SnapshotCase{"GetAdaptersAddresses",
                                                        [](CLinuxIpHelper& h, void* b, ULONG* s) {
                                                            return h.GetAdaptersAddresses(
                                                                AF_UNSPEC_FAMILY, GAA_FLAG_INCLUDE_PREFIX,
                                                                nullptr,
                                                                static_cast<IP_ADAPTER_ADDRESSES*>(b), s);
                                                        },
                                                        CountAddresses}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
