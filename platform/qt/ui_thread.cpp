#include "platform/qt/ui_thread.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>
#include <set>
#include <thread>

namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Swallows user input aimed at the windows whose command is running.
class InputGuard final : public QObject {
  public:
    void Hold(QWidget* window) {
        if (m_windows.empty()) {
            qApp->installEventFilter(this);
        }
        m_windows.insert(window);
    }
    void Release(QWidget* window) {
        m_windows.erase(window);
        if (m_windows.empty()) {
            qApp->removeEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!IsUserInput(event->type()) || !target->isWidgetType()) {
            return false;
        }
        return m_windows.count(static_cast<QWidget*>(target)->window()) != 0;
    }

  private:
    std::set<QWidget*> m_windows;
};

InputGuard& Guard() {
    static InputGuard* guard = new InputGuard;  // lives as long as the application
    return *guard;
}

}  // namespace

void RunOffUiThread(QWidget* window, const std::function<void()>& work) {
    Guard().Hold(window);
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    // Input held back by the loop is delivered now, while the guard still swallows it.
    QCoreApplication::processEvents();
    Guard().Release(window);
    if (failure) {
        std::rethrow_exception(failure);
    }
}
