// The subcommands of kestrano-cli, each given the arguments after its name; each returns the exit status.
#pragma once

#include <string>
#include <vector>

// Exit statuses, one per kind of failure; the reason goes to standard error in one line.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitNotDelivered = 1;   // refused for good, or no exchanger could be reached
inline constexpr int kExitUsage = 2;          // bad arguments
inline constexpr int kExitLookupFailed = 3;   // no DNS server answered, no exchanger, or --server unknown
inline constexpr int kExitAdapterFailed = 4;  // no such adapter, or its release or renewal failed
inline constexpr int kExitTryLater = 5;       // every exchanger that answered refused for now (4xx)

using Arguments = std::vector<std::string>;

int RunSend(const Arguments& arguments);
int RunMx(const Arguments& arguments);
int RunCheck(const Arguments& arguments);
int RunAdapters(const Arguments& arguments);
int RunRelease(const Arguments& arguments);
int RunRenew(const Arguments& arguments);

// Prints "kestrano-cli: reason" on standard error; returns status.
int Fail(int status, const std::string& reason);
// For bad arguments: the reason and the subcommand's usage line on standard error; kExitUsage.
int UsageError(const std::string& reason, const char* usage);
