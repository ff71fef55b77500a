// The UI thread and the others: widgets are touched on the UI thread alone, and a command's work runs
// on a thread of its own while the UI thread keeps the window painted and answering.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <functional>

class QWidget;

inline bool IsUiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs call on the UI thread and waits for it; at once when this is the UI thread. An exception of call
// comes out here, on the calling thread.
template <typename Call>
void OnUiThread(Call&& call) {
    if (IsUiThread()) {
        call();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

class CCancelToken;

// Runs work on a thread of its own while this, the UI thread, turns an event loop that paints and
// serves calls made with OnUiThread but takes no user input. Input meant for window in the meantime is
// dropped, as a blocked window's would never reach its handlers, all but the Esc key, which goes on to
// the window as its Cancel. work runs with cancel (when given) in force for its blocking waits. An
// exception of work comes out here.
void RunOffUiThread(QWidget* window, const std::function<void()>& work, CCancelToken* cancel = nullptr);
