#include "mail/smtp_observer.h"

namespace {

// Per thread: a delivery on a thread of its own is not heard by the observer of the one that started it.
thread_local ISmtpObserver* t_observer = nullptr;

}  // namespace

void SetSmtpObserver(ISmtpObserver* observer) {
    t_observer = observer;
}

ISmtpObserver* GetSmtpObserver() {
    return t_observer;
}
