// The window system and the UI sink on Qt, and the Qt application they run in.
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMessageBox>
#include <clocale>
#include <string>
#include <vector>

#include "platform/qt/qt.h"
#include "platform/qt/qt_dialog.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/ui_thread.h"
#include "platform/ui.h"

namespace {

// Runs modal dialogs and keeps them on a stack, innermost last. RunModal may be called from a
// command off the UI thread, so a dialog opened by another dialog's handler nests inside it.
class QtWindowSystem final : public IWindowSystem {
  public:
    INT_PTR RunModal(CDialog& dialog) override {
        // RunHere also gives -1 when no template has the dialog's id.
        INT_PTR result = -1;
        OnUiThread([&] { result = RunHere(dialog); });
        return result;
    }

    // The innermost dialog running: the owner of message boxes and of dialogs without a parent.
    QWidget* ActiveDialog() const { return m_running.empty() ? nullptr : m_running.back()->Widget(); }

  private:
    INT_PTR RunHere(CDialog& dialog) {
        const DialogTemplate* dialogTemplate = FindDialogTemplate(dialog.GetTemplateId());
        if (!dialogTemplate) {
            return -1;
        }
        // ActiveDialog is asked before the push below, so the parent is the dialog that was
        // innermost until now, or none for the first.
        QtDialogWindow window(dialog, *dialogTemplate, ActiveDialog());
        m_running.push_back(&window);
        // Attached before OnInitDialog, so that the handler can already reach its controls.
        dialog.Attach(&window);
        // Declared after window, so destroyed before it: the dialog is detached and the stack
        // popped while the window still exists, even when OnInitDialog or Exec throws.
        struct Leave {
            QtWindowSystem& system;
            CDialog& dialog;
            ~Leave() {
                dialog.Detach();
                system.m_running.pop_back();
            }
        } leave{*this, dialog};
        // Only a true answer asks for the default focus; a false one leaves the focus where the
        // handler put it.
        if (dialog.OnInitDialog()) {
            window.FocusFirstTabStop();
        }
        return window.Exec();
    }

    std::vector<QtDialogWindow*> m_running;
};

QMessageBox::Icon IconOfType(UINT type) {
    // The icon sits in the second hex digit and the buttons in the lowest: a type of 0x24 gives
    // the question icon here and, in ButtonsOfType, 4 for Yes and No.
    switch (type & 0xF0) {
        case MB_ICONHAND:
            return QMessageBox::Critical;
        case 0x20:
            return QMessageBox::Question;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::Warning;  // MB_ICONEXCLAMATION, and an OK box given no icon
    }
}

QMessageBox::StandardButtons ButtonsOfType(UINT type) {
    switch (type & 0x0F) {
        case 1:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case 2:
            return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        case 3:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case 4:
            return QMessageBox::Yes | QMessageBox::No;
        case 5:
            return QMessageBox::Retry | QMessageBox::Cancel;
        default:
            return QMessageBox::Ok;
    }
}

// Translates Qt's button back to the system's answer ids, where 3 to 7 are Abort, Retry, Ignore,
// Yes and No.
int AnswerOf(int button) {
    switch (button) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Abort:
            return 3;
        case QMessageBox::Retry:
            return 4;
        case QMessageBox::Ignore:
            return 5;
        case QMessageBox::Yes:
            return 6;
        case QMessageBox::No:
            return 7;
        default:
            return IDOK;
    }
}

class QtUiSink final : public IUiSink {
  public:
    explicit QtUiSink(const QtWindowSystem& windows) : m_windows(windows) {}

    int MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) override {
        // An empty detail leaves the box without a details button.
        return MessageBoxWithDetail(text, caption, type, helpId, CString());
    }
    // The detail goes behind the box's "Show Details..." button, a read-only text the user may copy.
    int MessageBoxWithDetail(const CString& text, const CString& caption, UINT type, UINT /*helpId*/,
                             const CString& detail) override {
        int answer = IDOK;
        OnUiThread([&] {
            QMessageBox box(IconOfType(type), FromAnsi(caption), FromAnsi(text), ButtonsOfType(type),
                            m_windows.ActiveDialog());
            box.setTextFormat(Qt::PlainText);
            if (!detail.IsEmpty()) {
                box.setDetailedText(FromAnsi(detail));
            }
            // The box shows the normal pointer; the wait cursor comes back when it closes.
            const bool waiting = m_nWaitDepth > 0;
            if (waiting) {
                QApplication::setOverrideCursor(Qt::ArrowCursor);
            }
            answer = AnswerOf(box.exec());
            if (waiting) {
                QApplication::restoreOverrideCursor();
            }
        });
        return answer;
    }
    void BeginWaitCursor() override {
        OnUiThread([&] {
            // Each begin pushes one cursor on Qt's override stack and each end pops one, with the
            // depth counting the pairs, so nested waits keep the wait cursor until the outermost
            // ends.
            ++m_nWaitDepth;
            QApplication::setOverrideCursor(Qt::WaitCursor);
        });
    }
    void RestoreWaitCursor() override {
        OnUiThread([&] {
            if (m_nWaitDepth > 0) {
                // Replaces the top cursor instead of pushing another, so the depth stays right.
                QApplication::changeOverrideCursor(Qt::WaitCursor);
            }
        });
    }
    void EndWaitCursor() override {
        OnUiThread([&] {
            // An end without a begin does nothing; popping here would take an override cursor that
            // is not this sink's.
            if (m_nWaitDepth > 0) {
                --m_nWaitDepth;
                QApplication::restoreOverrideCursor();
            }
        });
    }

  private:
    const QtWindowSystem& m_windows;
    // Read and written only inside OnUiThread, so it needs no lock.
    int m_nWaitDepth = 0;
};

}  // namespace

// The order of the members matters. QApplication keeps using argc and argv, which must outlive it,
// and argv points into name; members are destroyed in reverse, so the application goes first.
// uiSink refers to windowSystem, so it comes after it.
struct QtPlatform::State {
    explicit State(const char* programName) : name(programName ? programName : "kestrano") {}
    std::string name;
    int argc = 1;
    char* argv[2] = {name.data(), nullptr};
    std::unique_ptr<QApplication> application;
    QtWindowSystem windowSystem;
    QtUiSink uiSink{windowSystem};
};

QtPlatform::QtPlatform(const char* programName) : m_state(std::make_unique<State>(programName)) {
    // Qt sets every category of the locale from the environment; only the character type may follow
    // it, dates and numbers stay in the C locale.
    const std::string characterType = std::setlocale(LC_CTYPE, nullptr);
    m_state->application = std::make_unique<QApplication>(m_state->argc, m_state->argv);
    // LC_ALL resets the character type too, so the saved one is put back afterwards. It was copied
    // into a string because a later setlocale call may overwrite the text returned.
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_CTYPE, characterType.c_str());
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrano"));
    // Both are installed once the application exists, since their calls need it.
    SetWindowSystem(&m_state->windowSystem);
    SetUiSink(&m_state->uiSink);
}

QtPlatform::~QtPlatform() {
    // Both are withdrawn before m_state is destroyed, as they point into it.
    SetUiSink(nullptr);
    SetWindowSystem(nullptr);
}
