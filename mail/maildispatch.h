// SendMail: the one entry point for delivering a message, inline or on a delivery thread of its own.
#pragma once

#include "platform/arrays.h"
#include "platform/cstring.h"
#include "platform/thread.h"

// One message's parameters, copied, on their way from SendMail to MailJobProc.
struct MailJob {
    CString host;
    CString user;
    CString password;
    int auth = 0;
    CString from;
    CString to;
    CString fromDisplay;
    CString toDisplay;
    CString subject;
    CString body;
    CString charset;
    CStringArray attachments;
    CStringArray extraRecipients;
    int port = 0;
    HANDLE thread = nullptr;  // null for an inline run
};

// Refuses the call (box "Parameter error !", result 0) when host, subject or body is null or empty.
// Inline (async 0): the delivery result, 1 accepted. Otherwise 1 once the delivery thread is started.
// Null texts count as empty and null lists as empty; everything is copied before the call returns.
int SendMail(int async, const char* host, const char* user, const char* password, int auth, const char* from,
             const char* to, const char* fromDisplay, const char* toDisplay, const char* subject,
             const char* body, const char* charset, const CStringArray* attachments,
             const CStringArray* extraRecipients, int port);

// Delivers the job with one CSmtpSession, frees it and returns the result (1 or 0); a thread start routine.
DWORD MailJobProc(void* job);

// Handles of the delivery threads that have started and not yet come back from their session, in order
// of start; every access holds g_mailThreadsLock. At exit the program waits for these threads.
extern CPtrArray g_mailThreads;
extern CCriticalSection g_mailThreadsLock;
