// libFuzzer target over the remembered-client record: any bytes as the file. Whatever Recall returns is
// a client that kestrano remembers, with arguments that pass VetClientArguments, and no refusal.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/dhcp/client_arguments.h"
#include "platform/linux/dhcp/remembered_client.h"

namespace {

const char* const kLink = "eth0";

// A folder of this process's own, mode 0700 as the record's folder must be, removed at exit.
struct RecordFolder {
    RecordFolder() {
        char pattern[] = "/tmp/kestrano-record-fuzz.XXXXXX";
        path = mkdtemp(pattern) ? pattern : "";
    }
    ~RecordFolder() {
        unlink(Record().c_str());
        rmdir(path.c_str());
    }
    std::string Record() const { return path + "/dhcp-client." + kLink; }
    std::string path;
};

bool WriteRecord(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t at = 0;
    while (at < size) {
        const ssize_t wrote = write(fd, data + at, size - at);
        if (wrote <= 0) {
            break;
        }
        at += static_cast<size_t>(wrote);
    }
    close(fd);
    return at == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RecordFolder folder;
    if (folder.path.empty() || !WriteRecord(folder.Record(), data, size)) {
        __builtin_trap();  // the harness itself failed: no input was tried
    }
    std::string refusal;
    const auto client = linuxnet::ClientMemory(folder.path).Recall(7, kLink, &refusal);
    if (client) {
        std::string why;
        const bool remembered = client->kind == linuxnet::DhcpClientKind::Dhclient ||
                                client->kind == linuxnet::DhcpClientKind::Dhcpcd;
        if (!remembered || !refusal.empty() ||
            !linuxnet::VetClientArguments(client->kind, client->arguments, kLink, &why)) {
            __builtin_trap();
        }
    }
    return 0;
}
