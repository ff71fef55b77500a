// The file: "kestrano-dhcp-client 1\n", then the interface index, the client's name and each argument,
// every one ended by a NUL byte (arguments may hold any byte but NUL). The folder is opened once and
// the record reached through that descriptor, so the folder examined is the folder read.
#include "platform/linux/dhcp/remembered_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/dhcp/client_arguments.h"
#include "platform/linux/dhcp/decimal.h"

namespace linuxnet {
namespace {

constexpr char kHeader[] = "kestrano-dhcp-client 1\n";
constexpr size_t kMaxFile = 64 * 1024;

std::string RecordName(const std::string& interfaceName) {
    return "dhcp-client." + interfaceName;  // the kernel allows no '/' in a link's name
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// "" when the folder is the effective user's alone: owned by it, mode 0700.
std::string UntrustedFolder(const struct stat& status) {
    if (status.st_uid != geteuid()) {
        return "is owned by uid " + std::to_string(status.st_uid);
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is writable by others";
    }
    if ((status.st_mode & 077) != 0) {
        return "has mode " + ModeText(status.st_mode) + ", not 0700";
    }
    return "";
}

// "" when the record file is the effective user's own and no one else may write it.
std::string UntrustedRecord(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return "is not a regular file";
    }
    if (status.st_uid != geteuid()) {
        return "is owned by uid " + std::to_string(status.st_uid);
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is writable by others";
    }
    if (static_cast<size_t>(status.st_size) > kMaxFile) {
        return "is too large";
    }
    return "";
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) {
            return false;
        }
        at += static_cast<size_t>(wrote);
    }
    return true;
}

// The record file, read through the folder's descriptor: false when there is none; true with its bytes,
// or with why it is refused.
bool ReadRecord(int folder, const std::string& name, std::string* bytes, std::string* why) {
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        return false;
    }
    if (fd < 0) {
        *why = errno == ELOOP ? "is a symbolic link" : "cannot be read";
        return true;
    }
    struct stat status {};
    *why = fstat(fd, &status) == 0 ? UntrustedRecord(status) : "cannot be read";
    if (why->empty()) {
        bytes->resize(static_cast<size_t>(status.st_size));
        if (read(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size())) {
            *why = "cannot be read";
        }
    }
    close(fd);
    return true;
}

// The NUL-ended fields after the header; false when the bytes are not a record.
bool SplitFields(const std::string& bytes, std::vector<std::string>* fields) {
    if (bytes.rfind(kHeader, 0) != 0 || bytes.size() == sizeof kHeader - 1 || bytes.back() != '\0') {
        return false;
    }
    for (size_t at = sizeof kHeader - 1; at < bytes.size();) {
        const size_t end = bytes.find('\0', at);
        fields->emplace_back(bytes, at, end - at);
        at = end + 1;
    }
    return fields->size() >= 2;
}

// The client the record names for the link, its arguments vetted; nothing, with why, when refused, and
// nothing without why when the record is another link's that had the name before.
std::optional<RememberedClient> ClientInRecord(const std::string& bytes, int index,
                                               const std::string& interfaceName, std::string* why) {
    std::vector<std::string> fields;
    std::int64_t remembered = 0;
    if (!SplitFields(bytes, &fields) || !ReadDecimal(fields[0], INT32_MAX, &remembered)) {
        *why = "is not a record of this version";
        return std::nullopt;
    }
    if (remembered != index) {
        return std::nullopt;
    }
    RememberedClient client{ClientKindNamed(fields[1]), {fields.begin() + 2, fields.end()}};
    if (client.kind != DhcpClientKind::Dhclient && client.kind != DhcpClientKind::Dhcpcd) {
        *why = "names no client that kestrano remembers";
        return std::nullopt;
    }
    if (!VetClientArguments(client.kind, client.arguments, interfaceName, why)) {
        return std::nullopt;
    }
    return client;
}

}  // namespace

int ClientMemory::OpenFolder(bool create, std::string* why) const {
    why->clear();
    if (create && mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot be made";
        return -1;
    }
    const int fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd < 0) {
        if (lstat(m_folder.c_str(), &status) == 0) {
            *why = S_ISLNK(status.st_mode) ? "is a symbolic link" : "is not a folder";
        }
        return -1;
    }
    *why = fstat(fd, &status) == 0 ? UntrustedFolder(status) : "cannot be examined";
    if (!why->empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ClientMemory::Remember(int index, const std::string& interfaceName,
                            const RememberedClient& client) const {
    std::string why;
    const int folder = OpenFolder(true, &why);
    if (folder < 0) {
        return false;
    }
    std::string bytes = kHeader;
    for (const std::string& field : {std::to_string(index), std::string(ClientKindName(client.kind))}) {
        bytes += field + '\0';
    }
    for (const std::string& argument : client.arguments) {
        bytes += argument + '\0';
    }
    const std::string name = RecordName(interfaceName);
    const std::string temporary = name + ".new";
    const int fd =
        openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && WriteAll(fd, bytes);
    if (fd >= 0) {
        close(fd);
    }
    const bool renamed = written && renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    close(folder);
    return renamed;
}

std::optional<RememberedClient> ClientMemory::Recall(int index, const std::string& interfaceName,
                                                     std::string* refusal) const {
    refusal->clear();
    std::string why;
    const int folder = OpenFolder(false, &why);
    if (folder < 0) {
        if (!why.empty()) {
            *refusal = "the remembered client record in " + m_folder + " " + why + "; not used";
        }
        return std::nullopt;
    }
    std::string bytes;
    const bool present = ReadRecord(folder, RecordName(interfaceName), &bytes, &why);
    close(folder);
    std::optional<RememberedClient> client;
    if (present && why.empty()) {
        client = ClientInRecord(bytes, index, interfaceName, &why);
    }
    if (!why.empty()) {
        *refusal = "the remembered client record " + m_folder + "/" + RecordName(interfaceName) + " " + why +
                   "; not used";
    }
    return client;
}

void ClientMemory::Forget(const std::string& interfaceName) const {
    std::string why;
    const int folder = OpenFolder(false, &why);
    if (folder >= 0) {
        unlinkat(folder, RecordName(interfaceName).c_str(), 0);
        close(folder);
    }
}

}  // namespace linuxnet
