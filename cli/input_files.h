// The files a send names, looked at before anything goes out: a body file is read whole and must be
// text, an attachment must be a file the session can send. Each refusal says which file and why, its
// name shown with control bytes written out.
#pragma once

#include <cstddef>
#include <string>

#include "platform/cstring.h"

// The whole of the regular file at path, read once into text, up to maxBytes; false with the reason in
// error for one that cannot be read, is no regular file (a pipe, which could block without end, a
// device, a folder), is longer, or holds a NUL byte (which no body can carry).
bool ReadBodyFile(const std::string& path, size_t maxBytes, CString* text, std::string* error);

// The first line of the regular file at path (of its first kMaxPasswordFileBytes), without its line
// break; false with the reason in error. The password is never shown anywhere.
inline constexpr size_t kMaxPasswordFileBytes = 4096;
bool ReadPasswordFile(const std::string& path, CString* password, std::string* error);

// Why the file at path cannot be attached, "" when it can: it must be a regular file that can be read,
// of at most kMaxAttachmentBytes, whose name (the part after the last "/") holds no CR or LF.
std::string AttachmentProblem(const std::string& path);
