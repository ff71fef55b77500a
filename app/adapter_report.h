// What the adapter panel shows: the report of one adapter, and the messages of Release and Renew;
// shared with the command line's adapters, release and renew.
#pragma once

#include "netinfo/netinfo.h"
#include "platform/cstring.h"

// The report lines of one adapter, each ended by CR LF, with the empty line that closes the report.
CString AdapterReport(const CNetAdapterInfo& adapter);

// "All address information for [ description ] has been released." (renewed).
CString ReleasedMessage(const CString& description);
CString RenewedMessage(const CString& description);
inline constexpr const char* kReleaseFailedMessage = "Failed to release adapater addresses.";
inline constexpr const char* kRenewFailedMessage = "Failed to renewed adapater addresses.";

// The text the adapter report box ends with, after every report.
extern const char* const kAdapterIntroduction;
