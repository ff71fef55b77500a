/*
 * Builds a dialog's widgets from its template and carries messages both ways between them and the
 * CDialog. A click, a combo choice, Esc or a system menu item goes through Deliver, which runs one
 * command at a time off the UI thread. The handler's calls back into the window hop to the UI
 * thread through OnUiThread. Painting goes to WindowProc directly on the UI thread and is skipped
 * while a command runs. EndModal stores the result and closes the widget, which lets Exec return.
 */
#include "platform/qt/qt_dialog.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>

#include "platform/qt/controls.h"
#include "platform/qt/icons.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/ui_thread.h"

namespace {

// The dialog's own window: Esc and the close box become the Cancel command, a right click on the
// background opens the system menu, and painting goes through the dialog's message map.
class QtDialog final : public QDialog {
  public:
    QtDialog(QtDialogWindow& owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}

    // The base reject() is not called, so Esc alone closes nothing: the dialog stays up until its
    // handler calls EndModal, whose done() does not come back through here.
    void reject() override { m_owner.Deliver(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override { m_owner.ShowSystemMenu(event->globalPos()); }
    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        if (!m_owner.IsBusy()) {  // while a command runs the dialog's handlers are its own
            QPainter painter(this);
            m_owner.Paint(painter);
        }
    }

  private:
    QtDialogWindow& m_owner;
};

Qt::WindowFlags FlagsOf(const DialogTemplate& t) {
    // CustomizeWindowHint turns off Qt's default title bar hints, so the window gets only those
    // the template's styles ask for.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (t.style & WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
    }
    if (t.style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    return flags;
}

// Tries the widget classes in turn. The dialog itself, which Control returns for id 0, matches
// none of them and answers with its window title.
QString TextOf(const QWidget* widget) {
    if (auto* line = qobject_cast<const QLineEdit*>(widget)) {
        return line->text();
    }
    if (auto* lines = qobject_cast<const QPlainTextEdit*>(widget)) {
        return LineBreaksToCrLf(lines->toPlainText());
    }
    if (auto* button = qobject_cast<const QPushButton*>(widget)) {
        return button->text();
    }
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) {
        return group->title();
    }
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    return widget->windowTitle();
}

void SetTextOf(QWidget* widget, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setText(text);
    } else if (auto* lines = qobject_cast<QPlainTextEdit*>(widget)) {
        lines->setPlainText(LineBreaksFromCrLf(text));
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    } else if (!qobject_cast<QComboBox*>(widget)) {
        // The dialog itself ends up here; a combo box is excluded above and keeps its text, which
        // comes from its entries.
        widget->setWindowTitle(text);
    }
}

// The combo-box messages, over a Qt combo box whose entries carry the item data in Qt::UserRole.
LRESULT ComboMessage(QComboBox* combo, UINT message, WPARAM wParam, LPARAM lParam) {
    // Going through INT_PTR keeps the sign: a wParam of -1 becomes index -1, fails the range test,
    // and so CB_SETCURSEL clears the selection and answers CB_ERR.
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    const bool inRange = index >= 0 && index < combo->count();
    switch (message) {
        case CB_RESETCONTENT:
            combo->clear();
            return 0;
        case CB_ADDSTRING: {
            const int selected = combo->currentIndex();
            combo->addItem(FromAnsi(reinterpret_cast<const char*>(lParam)), QVariant(qlonglong(0)));
            combo->setCurrentIndex(selected);  // adding selects nothing, where Qt would select the first
            // The entry was appended, so its index is the last one; a caller can pass it straight
            // to CB_SETITEMDATA.
            return combo->count() - 1;
        }
        case CB_SETITEMDATA:
            if (!inRange) {
                return CB_ERR;
            }
            combo->setItemData(index, QVariant(qlonglong(lParam)));
            return 0;
        case CB_GETITEMDATA:
            return inRange ? static_cast<LRESULT>(combo->itemData(index).toLongLong()) : CB_ERR;
        case CB_GETCOUNT:
            return combo->count();
        case CB_SETCURSEL:
            combo->setCurrentIndex(inRange ? index : -1);  // Qt's signal for this is not the user's choice
            return inRange ? index : CB_ERR;
        case CB_GETCURSEL:
            // Qt gives -1 when nothing is selected, the same value as CB_ERR.
            return combo->currentIndex();
        default:
            return 0;
    }
}

}  // namespace

QtDialogWindow::QtDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate, QWidget* parent)
    : m_dialog(dialog), m_template(dialogTemplate), m_widget(std::make_unique<QtDialog>(*this, parent)) {
    QDialog* widget = m_widget.get();
    widget->setWindowFlags(FlagsOf(m_template));
    widget->setWindowTitle(FromResource(m_template.caption));
    widget->setFont(DialogFontOf(m_template));
    // The units come from the font just set, and both the window size and MakeControls need them,
    // so these steps must keep their order.
    m_units = DialogUnitsOf(widget->font());
    widget->setFixedSize(m_units.X(m_template.cx), m_units.Y(m_template.cy));
    widget->setModal(true);
    MakeControls();
    if (m_template.style & WS_SYSMENU) {
        // The Close item goes in first; AppendSystemMenu adds the dialog's own items after it.
        m_systemMenu.push_back({MF_STRING, SC_CLOSE, QObject::tr("&Close")});
        // Alt+Space opens the dialog's system menu, where a window manager does not keep the key for itself.
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), widget);
        QObject::connect(shortcut, &QShortcut::activated, widget,
                         [this, widget] { ShowSystemMenu(widget->mapToGlobal(QPoint(0, 0))); });
    }
}

QtDialogWindow::~QtDialogWindow() = default;

void QtDialogWindow::MakeControls() {
    QWidget* previous = nullptr;
    for (int i = 0; i < m_template.itemCount; ++i) {
        const DialogItemTemplate& item = m_template.items[i];
        QWidget* widget = MakeControl(item, m_units, m_widget.get());
        // Controls with id -1 can't be told apart by id, so their object name uses the position in
        // the template. They also stay out of m_controls and can't be reached through Control.
        widget->setObjectName(item.id == -1 ? QStringLiteral("static%1").arg(i)
                                            : QStringLiteral("control%1").arg(item.id));
        if (item.id != -1) {
            // If an id occurs twice, the later control takes the entry.
            m_controls[item.id] = widget;
        }
        // The lambdas below copy id, since they run long after this loop has ended.
        const WPARAM id = static_cast<UINT>(item.id);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QObject::connect(button, &QPushButton::clicked, button,
                             [this, id] { Deliver(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); });
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // Qt emits activated for a choice by the user, not for setCurrentIndex, so a
            // CB_SETCURSEL from a handler does not come back as CBN_SELCHANGE.
            QObject::connect(combo, &QComboBox::activated, combo,
                             [this, id] { Deliver(WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), 0); });
        } else if (qobject_cast<QGroupBox*>(widget)) {
            // A group box is a sibling of the controls it frames; below them in the stacking order
            // it can't cover them or take their clicks.
            widget->lower();
        }
        if (item.style & WS_TABSTOP) {
            if (previous) {
                // Each tab stop is chained to the one before it, so Tab follows the order of the
                // template's items.
                QWidget::setTabOrder(previous, widget);
            }
            previous = widget;
            m_tabStops.push_back(widget);
        }
    }
}

QWidget* QtDialogWindow::Control(int id) const {
    // Id 0 stands for the dialog itself; an unknown id gives null, which the callers test for.
    if (id == 0) {
        return m_widget.get();
    }
    const auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

QDialog* QtDialogWindow::Widget() const {
    return m_widget.get();
}

bool QtDialogWindow::HasControl(int id) const {
    return Control(id) != nullptr;  // the controls are fixed once made: no need to go to the UI thread
}

CString QtDialogWindow::GetControlText(int id) const {
    CString text;
    // The lambda writes to a local by reference, so this relies on OnUiThread returning only after
    // the lambda has run. The other calls that return a value work the same way.
    OnUiThread([&] {
        if (QWidget* widget = Control(id)) {
            text = ToAnsi(TextOf(widget));
        }
    });
    return text;
}

void QtDialogWindow::SetControlText(int id, const CString& text) {
    OnUiThread([&] {
        if (QWidget* widget = Control(id)) {
            SetTextOf(widget, FromAnsi(text));
        }
    });
}

void QtDialogWindow::SetFocus(int id) {
    OnUiThread([&] {
        if (id == 0) {
            m_widget->activateWindow();
        } else if (QWidget* widget = Control(id)) {
            widget->setFocus(Qt::OtherFocusReason);
        }
    });
}

// Id 0 goes to the dialog and a combo box gets the CB_ messages; for other controls and unknown
// ids nothing happens and the answer is 0.
LRESULT QtDialogWindow::SendControlMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    OnUiThread([&] {
        if (id == 0) {
            result = DialogMessage(message, wParam, lParam);
        } else if (auto* combo = qobject_cast<QComboBox*>(Control(id))) {
            result = ComboMessage(combo, message, wParam, lParam);
        }
    });
    return result;
}

LRESULT QtDialogWindow::DialogMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETICON) {
        // A wParam other than ICON_BIG sets the small icon. The handle that was in the slot is
        // returned.
        HICON& slot = wParam == ICON_BIG ? m_bigIcon : m_smallIcon;
        const HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        UpdateWindowIcon();
        return reinterpret_cast<LRESULT>(previous);
    }
    // The background can be erased only while Paint has a painter in force; outside it the answer
    // is 0.
    if (message == WM_ICONERASEBKGND && m_painter) {
        m_painter->fillRect(m_widget->rect(), m_widget->palette().window());
        return 1;
    }
    return 0;
}

void QtDialogWindow::UpdateWindowIcon() {
    // The icon is built anew from both slots, so images of a replaced handle do not linger.
    QIcon icon;
    for (HICON handle : {m_bigIcon, m_smallIcon}) {
        AddIconImages(icon, handle);
    }
    m_widget->setWindowIcon(icon);
}

LRESULT QtDialogWindow::DefaultProcessing(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    // Close in the system menu is the Cancel command; everything else needs nothing of the window system
    // here (the widgets paint themselves).
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        // WindowProc is called directly because a WM_SYSCOMMAND from the menu is itself running
        // under Deliver: with m_bBusy set, Deliver would take IDCANCEL as a request to cancel the
        // running command.
        m_dialog.WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    return 0;
}

void QtDialogWindow::EndModal(INT_PTR result) {
    OnUiThread([&] {
        // The result must be stored before done() lets Exec return it. The 0 passed to done() is
        // not used, and m_bEnded makes Deliver drop later messages.
        m_result = result;
        m_bEnded = true;
        m_widget->done(0);
    });
}

bool QtDialogWindow::IsIconic() const {
    bool iconic = false;
    OnUiThread([&] { iconic = m_widget->isMinimized(); });
    return iconic;
}

RECT QtDialogWindow::GetClientRect() const {
    RECT rect{0, 0, 0, 0};
    OnUiThread([&] { rect = RECT{0, 0, m_widget->width(), m_widget->height()}; });
    return rect;
}

bool QtDialogWindow::HasSystemMenu() const {
    return (m_template.style & WS_SYSMENU) != 0;
}

void QtDialogWindow::AppendSystemMenu(UINT flags, UINT id, const CString& text) {
    OnUiThread([&] { m_systemMenu.push_back({flags, id, FromAnsi(text)}); });
}

HDC QtDialogWindow::BeginPaint() {
    // Null outside Paint, which DrawIcon then refuses to draw on.
    return m_painter;
}

void QtDialogWindow::DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (dc == m_painter && m_painter) {
        m_painter->drawImage(QPoint(x, y), IconImageOf(icon, GetSystemMetrics(SM_CXICON)));
    }
}

void QtDialogWindow::FocusFirstTabStop() {
    for (QWidget* widget : m_tabStops) {
        // isHidden() is used because focus is set before Exec shows the dialog: until then
        // isVisible() would be false for every control.
        if (!widget->isHidden() && widget->isEnabled()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

INT_PTR QtDialogWindow::Exec() {
    if (!m_bEnded) {  // EndDialog in OnInitDialog ends the dialog before it shows
        m_widget->exec();
    }
    return m_result;
}

void QtDialogWindow::Deliver(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_bBusy && m_pRunning && message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        m_pRunning->Cancel();  // the command ends as soon as its wait does; the dialog stays
        return;
    }
    // Setting m_bBusy before the command starts is what makes events arriving meanwhile end here
    // or in the cancel branch above.
    if (m_bBusy || m_bEnded) {
        return;
    }
    // The token lives on this stack frame, so m_pRunning has to be cleared on both ways out;
    // otherwise a later Esc could reach a token that is gone.
    CCancelToken cancel;
    m_bBusy = true;
    m_pRunning = &cancel;
    try {
        RunOffUiThread(
            m_widget.get(), [&] { m_dialog.WindowProc(message, wParam, lParam); }, &cancel);
    } catch (...) {
        m_bBusy = false;
        m_pRunning = nullptr;
        throw;
    }
    m_bBusy = false;
    m_pRunning = nullptr;
}

void QtDialogWindow::Paint(QPainter& painter) {
    // The painter is valid only for this one paint event. WindowProc runs here on the UI thread,
    // without Deliver, so painting does not mark the dialog busy.
    m_painter = &painter;
    m_dialog.WindowProc(WM_PAINT, 0, 0);
    m_painter = nullptr;
}

void QtDialogWindow::ShowSystemMenu(const QPoint& globalPosition) {
    if (m_bBusy || m_systemMenu.empty()) {
        return;
    }
    QMenu menu(m_widget.get());
    for (const MenuItem& item : m_systemMenu) {
        if (item.flags & MF_SEPARATOR) {
            menu.addSeparator();
        } else {
            menu.addAction(item.text)->setData(item.id);
        }
    }
    // exec() gives null when the menu is dismissed; otherwise the id stored with the item travels
    // as the wParam of WM_SYSCOMMAND.
    if (QAction* chosen = menu.exec(globalPosition)) {
        Deliver(WM_SYSCOMMAND, chosen->data().toUInt(), 0);
    }
}
