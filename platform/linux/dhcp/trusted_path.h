// Whether a file that root is about to act on could have been placed or changed by another user: root
// (or the effective user) must own it, every folder above it and every symbolic link on the way, and no
// one else may write any of them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace linuxnet {

// Root and the effective user.
bool TrustedOwner(uid_t owner);

// "" when the owner and mode of a file or folder leave it to root or the effective user alone; otherwise
// why not: "is owned by uid 1002", "is writable by others", "is writable by its group".
std::string UntrustedOwnerOrMode(const struct stat& status);

// "" when path is absolute and it, every folder above it and every symbolic link on the way are trusted
// (UntrustedOwnerOrMode), and it names a regular file or nothing yet (a file root would create in a
// trusted folder). Otherwise why not, naming the part that fails: "/home/u is owned by uid 1002". Only
// looks: nothing is opened.
std::string UntrustedPathReason(const std::string& path);

}  // namespace linuxnet
