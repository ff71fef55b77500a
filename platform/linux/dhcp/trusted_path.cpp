// A path walked one part at a time with lstat, as the kernel would resolve it, symbolic links followed,
// so that each folder and link actually passed through is examined, not just where the path ends.
#include "platform/linux/dhcp/trusted_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>

namespace linuxnet {
namespace {

constexpr int kMaxSymbolicLinks = 40;  // the kernel's own limit for one resolution

void PushParts(const std::string& path, std::deque<std::string>* parts) {
    std::deque<std::string> added;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at) {
            added.emplace_back(path, at, end - at);
        }
        at = end + 1;
    }
    parts->insert(parts->begin(), added.begin(), added.end());
}

std::string ParentOf(const std::string& resolved) {
    const size_t slash = resolved.rfind('/');
    return slash == std::string::npos || slash == 0 ? "" : resolved.substr(0, slash);
}

std::string Shown(const std::string& resolved) {
    return resolved.empty() ? "/" : resolved;
}

}  // namespace

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == geteuid();
}

std::string UntrustedOwnerOrMode(const struct stat& status) {
    if (!TrustedOwner(status.st_uid)) {
        return "is owned by uid " + std::to_string(status.st_uid);
    }
    if (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWOTH) != 0) {
        return "is writable by others";
    }
    if (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWGRP) != 0) {
        return "is writable by its group";
    }
    return "";
}

std::string UntrustedPathReason(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return "\"" + path + "\" is not an absolute path";
    }
    std::deque<std::string> parts;
    PushParts(path, &parts);
    std::string resolved;  // the folders passed so far, each examined; "" is the root folder
    struct stat status {};
    if (lstat("/", &status) != 0) {
        return std::string("/ cannot be examined: ") + std::strerror(errno);
    }
    if (const std::string why = UntrustedOwnerOrMode(status); !why.empty()) {
        return "/ " + why;
    }
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            resolved = ParentOf(resolved);  // a folder already examined
            continue;
        }
        const std::string next = resolved + "/" + part;
        if (lstat(next.c_str(), &status) != 0) {
            // Nothing there yet: only the owner of the trusted folder above could put something there.
            return errno == ENOENT ? "" : next + " cannot be examined: " + std::strerror(errno);
        }
        if (const std::string why = UntrustedOwnerOrMode(status); !why.empty()) {
            return next + (S_ISLNK(status.st_mode) ? " is a symbolic link that " : " ") + why;
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > kMaxSymbolicLinks) {
                return path + " passes through too many symbolic links";
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t length = readlink(next.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
                return next + " cannot be read as a symbolic link";
            }
            target.resize(static_cast<size_t>(length));
            if (target[0] == '/') {
                resolved.clear();
            }
            PushParts(target, &parts);
        } else if (S_ISDIR(status.st_mode)) {
            resolved = next;
        } else if (!parts.empty()) {
            return next + " is not a folder";
        } else {
            return S_ISREG(status.st_mode) ? "" : next + " is not a regular file";
        }
    }
    return Shown(resolved) + " is a folder, not a file";
}

}  // namespace linuxnet
