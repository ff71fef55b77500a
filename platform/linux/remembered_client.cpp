// The file: "kestrano-dhcp-client 1\n", then the interface index, the client's name and each argument,
// every one ended by a NUL byte (arguments may hold any byte but NUL).
#include "platform/linux/remembered_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux/decimal.h"

namespace linuxnet {
namespace {

constexpr char kHeader[] = "kestrano-dhcp-client 1\n";
constexpr size_t kMaxFile = 64 * 1024;

// These names are the file format: Remember writes them and Recall compares against them, so a
// changed name makes files already written unreadable.
constexpr std::pair<DhcpClientKind, const char*> kKindNames[] = {
    {DhcpClientKind::Dhclient, "dhclient"},
    {DhcpClientKind::Dhcpcd, "dhcpcd"},
    {DhcpClientKind::Udhcpc, "udhcpc"},
    {DhcpClientKind::NetworkManager, "NetworkManager"},
    {DhcpClientKind::Networkd, "systemd-networkd"},
};

bool OwnedByUsAlone(const struct stat& status) {
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool TrustedFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // mkdir also reports EEXIST for a plain file or a symbolic link. lstat does not follow the
    // link, so only a real folder passes.
    struct stat status {};
    return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && OwnedByUsAlone(status);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t at = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (at < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) {
            return false;
        }
        at += static_cast<size_t>(wrote);
    }
    return true;
}

const char* ClientKindName(DhcpClientKind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) {
            return name;
        }
    }
    // No entry of the table has this name, so a file written for DhcpClientKind::None is refused
    // by Recall.
    return "none";
}

}  // namespace

std::string ClientMemory::PathFor(const std::string& interfaceName) const {
    return m_folder + "/dhcp-client." + interfaceName;  // the kernel allows no '/' in a link's name
}

bool ClientMemory::Remember(int index, const std::string& interfaceName,
                            const RememberedClient& client) const {
    if (!TrustedFolder(m_folder)) {
        return false;
    }
    std::string bytes = kHeader;
    for (const std::string& field : {std::to_string(index), std::string(ClientKindName(client.kind))}) {
        bytes += field + '\0';
    }
    for (const std::string& argument : client.arguments) {
        bytes += argument + '\0';
    }
    const std::string path = PathFor(interfaceName);
    // The bytes go to a second file in the same folder, which then replaces the old one by rename.
    // A reader sees the old content or the new, never a part, and a failed write leaves the old
    // file in place.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, bytes);
    close(fd);
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::optional<RememberedClient> ClientMemory::Recall(int index, const std::string& interfaceName) const {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; S_ISREG then
    // turns it down. The checks use fstat on the descriptor, so they hold for the very file that
    // is read.
    const int fd = open(PathFor(interfaceName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::string bytes;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && OwnedByUsAlone(status) &&
        static_cast<size_t>(status.st_size) <= kMaxFile) {
        bytes.resize(static_cast<size_t>(status.st_size));
        if (read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            bytes.clear();
        }
    }
    close(fd);
    // An empty or refused file fails the header test first, so back() is never called on an empty
    // string. A file of the header alone ends in '\n' and fails the second test.
    if (bytes.rfind(kHeader, 0) != 0 || bytes.back() != '\0') {
        return std::nullopt;
    }
    std::vector<std::string> fields;
    for (size_t at = sizeof kHeader - 1; at < bytes.size();) {
        // The last byte is known to be NUL, so find always succeeds here. After the header,
        // "3\0dhcpcd\0-q\0" gives the fields "3", "dhcpcd" and "-q".
        const size_t end = bytes.find('\0', at);
        fields.emplace_back(bytes, at, end - at);
        at = end + 1;
    }
    std::int64_t remembered = 0;
    // A link that was removed and made again under the same name has a new index, so what was
    // remembered for the old one is not used.
    if (fields.size() < 2 || !ReadDecimal(fields[0], INT32_MAX, &remembered) || remembered != index) {
        return std::nullopt;
    }
    RememberedClient client;
    for (const auto& [kind, name] : kKindNames) {
        if (fields[1] == name) {
            client.kind = kind;
        }
    }
    if (client.kind == DhcpClientKind::None) {
        return std::nullopt;
    }
    client.arguments.assign(fields.begin() + 2, fields.end());
    return client;
}

void ClientMemory::Forget(const std::string& interfaceName) const {
    unlink(PathFor(interfaceName).c_str());
}

}  // namespace linuxnet
