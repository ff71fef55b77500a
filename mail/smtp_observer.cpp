/*
 * Holds one borrowed pointer per thread, null until set; a later call replaces it.
 */
#include "mail/smtp_observer.h"

namespace {

thread_local ISmtpObserver* t_deliveryObserver = nullptr;

}  // namespace

void SetDeliveryObserver(ISmtpObserver* observer) {
    t_deliveryObserver = observer;
}

ISmtpObserver* GetDeliveryObserver() {
    return t_deliveryObserver;
}
