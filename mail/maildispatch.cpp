#include "mail/maildispatch.h"

#include <memory>

#include "mail/smtp_observer.h"
#include "mail/smtpsession.h"
#include "platform/ui.h"

CCriticalSection g_mailThreadsLock;
CPtrArray g_mailThreads;

namespace {

// Handles of delivery threads that have left g_mailThreads: their thread ends at once, and they are
// closed by CloseEndedMailThreads. Guarded by g_mailThreadsLock.
CPtrArray g_endedMailThreads;

bool IsEmptyText(const char* text) {
    return !text || !*text;
}

// Only SendMail and the exit below close handles, so a handle taken from a list stays valid for them.
void CloseEndedMailThreads() {
    CPtrArray ended;
    EnterCriticalSection(g_mailThreadsLock);
    ended.Append(g_endedMailThreads);
    g_endedMailThreads.RemoveAll();
    LeaveCriticalSection(g_mailThreadsLock);
    for (void* thread : ended) {
        WaitForSingleObject(thread, INFINITE);  // it has only its return left
        CloseHandle(thread);
    }
}

// Destroyed before the lock and the lists: the program's exit waits for the running deliveries.
struct MailThreadsAtExit {
    ~MailThreadsAtExit() {
        CPtrArray running;
        EnterCriticalSection(g_mailThreadsLock);
        running.Append(g_mailThreads);
        LeaveCriticalSection(g_mailThreadsLock);
        for (void* thread : running) {
            WaitForSingleObject(thread, INFINITE);
        }
        CloseEndedMailThreads();
    }
} g_mailThreadsAtExit;

// The thread's handle leaves g_mailThreads, to be closed once the thread has ended.
void UnregisterMailThread(HANDLE thread) {
    EnterCriticalSection(g_mailThreadsLock);
    for (int i = 0; i < g_mailThreads.GetSize(); ++i) {
        if (g_mailThreads[i] == thread) {
            g_mailThreads.RemoveAt(i, 1);
            g_endedMailThreads.Add(thread);
            break;
        }
    }
    LeaveCriticalSection(g_mailThreadsLock);
}

// The delivery of a job that holds its copies: inline, or on a thread of its own.
int Dispatch(int async, std::unique_ptr<MailJob> job) {
    if (!async) {
        return static_cast<int>(MailJobProc(job.release()));
    }
    job->outcome = nullptr;  // nothing of the caller's is written once the call has returned
    // Created suspended, so that its handle stands in the job and in g_mailThreads before it runs.
    CloseEndedMailThreads();
    const HANDLE thread = CreateThread(nullptr, 0, MailJobProc, job.get(), CREATE_SUSPENDED, nullptr);
    if (!thread || thread == INVALID_HANDLE_VALUE) {
        return 0;  // the job is freed here and g_mailThreads is unchanged
    }
    MailJob* started = job.release();
    started->thread = thread;
    EnterCriticalSection(g_mailThreadsLock);
    g_mailThreads.SetAtGrow(g_mailThreads.GetSize(), thread);
    LeaveCriticalSection(g_mailThreadsLock);
    ResumeThread(thread);
    return 1;
}

// The three texts no message can do without; the session checks the rest itself.
bool HasIndispensableTexts(const char* host, const char* subject, const char* body) {
    if (IsEmptyText(host) || IsEmptyText(subject) || IsEmptyText(body)) {
        AfxMessageBox("Parameter error !", MB_OK, 0);
        return false;
    }
    return true;
}

}  // namespace

int SendMail(int async, const char* host, const char* user, const char* password, int auth, const char* from,
             const char* to, const char* fromDisplay, const char* toDisplay, const char* subject,
             const char* body, const char* charset, const CStringArray* attachments,
             const CStringArray* extraRecipients, int port) {
    if (!HasIndispensableTexts(host, subject, body)) {
        return 0;
    }
    // Copies of everything, so that the caller may free its texts and lists as soon as this returns.
    std::unique_ptr<MailJob> job;
    try {
        job = std::make_unique<MailJob>();
        job->message = MailMessageOf(host, user, password, auth, from, to, fromDisplay, toDisplay, subject,
                                     body, charset, attachments, extraRecipients, port);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return Dispatch(async, std::move(job));
}

int SendMail(int async, const MailMessage& message, SmtpOutcome* outcome, const SmtpDialogue& dialogue) {
    if (!HasIndispensableTexts(message.host, message.subject,
                               message.body ? message.body->GetString() : "")) {
        if (outcome) {
            *outcome = SmtpOutcome();
            outcome->step = SmtpStep::kParameters;
            outcome->failure = SmtpFailure::kLocal;
            outcome->error = "Parameter error !";
        }
        return 0;
    }
    std::unique_ptr<MailJob> job;
    try {
        job = std::make_unique<MailJob>();
        job->message = message;  // the body's buffer is shared, not copied
        job->dialogue = dialogue;
        job->outcome = outcome;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return Dispatch(async, std::move(job));
}

DWORD MailJobProc(void* parameter) {
    MailJob* job = static_cast<MailJob*>(parameter);
    int result = 0;
    // The session lives in this block; an exception out of it ends this delivery as a failure.
    try {
        CSmtpSession session;
        session.SetObserver(GetDeliveryObserver());
        result = job->dialogue.IsExtended() ? session.SendExtended(job->message, job->dialogue)
                                            : session.Send(job->message);
        if (job->outcome) {
            *job->outcome = session.GetOutcome();
        }
    } catch (...) {
        result = 0;
    }
    UnregisterMailThread(job->thread);
    delete job;
    return result != 0 ? 1 : 0;
}
