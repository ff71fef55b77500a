#include "platform/qt/ui_thread.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QWidget>
#include <set>
#include <thread>

#include "platform/cancel_token.h"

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

// Esc alone, the key of the Cancel command: it asks the running command to end.
bool IsCancelKey(const QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Swallows user input aimed at the windows whose command is running, but for the Cancel key.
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
        if (!IsUserInput(event->type()) || !target->isWidgetType() || IsCancelKey(event)) {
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

void RunOffUiThread(QWidget* window, const std::function<void()>& work, CCancelToken* cancel) {
    Guard().Hold(window);
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            CCancelScope scope(cancel);
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // User input is taken, so that Esc is seen at once; the guard drops the rest of it.
    loop.exec();
    worker.join();
    // Input held back by the loop is delivered now, while the guard still swallows it.
    QCoreApplication::processEvents();
    Guard().Release(window);
    if (failure) {
        std::rethrow_exception(failure);
    }
}
