// The Qt realisation of the dialogs, offscreen: templates realised at their converted rectangles, tab
// order and focus, Enter and Esc, the system menu and the about box, texts and code pages, combo boxes,
// message boxes, and commands that run off the UI thread while the window keeps painting.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/kestrano_dlg.h"
#include "platform/cancel_token.h"
#include "platform/codepage.h"
#include "platform/qt/qt.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "res/resource.h"
#include "tests/netinfo/scripted_ip_helper.h"

namespace {

// A dialog on template 102 that records what reaches it. OK stays open, as the Send command does.
class ProbeDialog : public CDialog {
  public:
    explicit ProbeDialog(UINT templateId = IDD_KESTRANO_DIALOG) : CDialog(templateId) {}
    // Does not call the base, so the dialog stays open after OK. Neither okThread nor commands has
    // a lock; the tests read them when no command is running, whereas okCount is atomic because it
    // is also read during one.
    void OnOK() override {
        okThread = std::this_thread::get_id();
        ++okCount;
        if (onOk) {
            onOk();
        }
    }
    // Records the command before passing it on, so one whose handler ends the dialog is in the
    // list too.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back(wParam);
        return CDialog::OnCommand(wParam, lParam);
    }
    std::atomic<int> okCount{0};
    std::thread::id okThread;
    std::function<void()> onOk;
    std::vector<WPARAM> commands;
};

// The topmost modal window, or null if there is none or it is not a QDialog. A message box or the
// about box over the main window is returned in its place, so callers that expect a second dialog
// compare the pointers.
QDialog* ActiveDialog() {
    return qobject_cast<QDialog*>(QApplication::activeModalWidget());
}

// Controls are found by object name, so id 1004 is "control1004". The result is null when the name
// is missing or the widget is not a T.
template <typename T = QWidget>
T* Control(QDialog* dialog, int id) {
    return dialog->findChild<T*>(QStringLiteral("control%1").arg(id));
}

// Runs dialog modally; script runs once its window is up and must end it.
INT_PTR RunWith(CDialog& dialog, std::function<void(QDialog*)> script) {
    // A zero timer fires when an event loop next turns, which is inside DoModal below. The script
    // is copied into the callback, so it stays valid even if DoModal returns without having turned
    // the loop.
    QTimer::singleShot(0, [script] {
        QDialog* window = ActiveDialog();
        if (!window) {
            ADD_FAILURE() << "no dialog came up";
            return;
        }
        // Key events and focus checks depend on an active window, so the script waits up to 2 s
        // for activation.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window, 2000));
        script(window);
        // A failed ASSERT returns from the script's lambda alone. Without this reject, DoModal
        // would go on waiting and the test run would hang.
        if (window->isVisible()) {  // a failed expectation may have left it running
            window->reject();
        }
    });
    return dialog.DoModal();
}

// Runs call on the UI thread and waits for it, from the command's thread.
void OnUiThreadForTest(std::function<void()> call) {
    // The application object lives on the UI thread, so the call runs there while the caller
    // blocks. Calling this from the UI thread itself would deadlock.
    QMetaObject::invokeMethod(QCoreApplication::instance(), call, Qt::BlockingQueuedConnection);
}

// Calls then after delay ms, inside whatever event loop turns then.
void Later(int delay, std::function<void()> then) {
    // The timer belongs to the calling thread and needs an event loop there. A command's thread
    // therefore has to go through OnUiThreadForTest to use it.
    QTimer::singleShot(delay, then);
}

// Rounds halves away from zero, so 234.5 becomes 235.
int Round(double value) {
    return static_cast<int>(std::lround(value));
}

// One control's object name and its rectangle in dialog units, not pixels; the test converts them
// with the font's measurements.
struct Rect {
    const char* name;
    int x, y, cx, cy;
};

// Template 102 as the dialog's layout gives it, in tab order first, then the rest.
const Rect kMainRects[] = {
    {"control1004", 36, 203, 134, 14}, {"control1005", 214, 203, 134, 14}, {"control1006", 20, 228, 328, 76},
    {"control1", 298, 313, 50, 14},    {"control1000", 19, 25, 329, 111},  {"static5", 7, 7, 354, 161},
    {"control1001", 243, 144, 50, 14}, {"control1002", 298, 144, 50, 14},  {"static9", 7, 179, 354, 155},
    {"static10", 20, 206, 9, 8},       {"static11", 189, 206, 17, 8},
};

class QtWindowTest : public testing::Test {
  protected:
    // The code page is a process-wide setting, so it is put back to 0 after each test to keep one
    // test's choice from reaching the next.
    void TearDown() override { SetAnsiCodePage(0); }
};

TEST_F(QtWindowTest, ControlsAtTheirRectanglesForTheDialogFont) {
    ProbeDialog dialog;
    RunWith(dialog, [](QDialog* window) {
        const QFont font = window->font();
        // The templates contain Chinese text, so besides the size the family that Qt really
        // resolved must cover Simplified Chinese.
        EXPECT_EQ(font.pointSize(), 9);
        EXPECT_TRUE(QFontDatabase::writingSystems(QFontInfo(font).family())
                        .contains(QFontDatabase::SimplifiedChinese))
            << QFontInfo(font).family().toStdString();
        const QFontMetrics metrics(font);
        // The average letter width, rounded, in integer steps: 52 letters 390 pixels wide give 390
        // / 26 = 15, plus 1 is 16, halved is 8, for a true average of 7.5.
        const int baseX =
            (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        const int baseY = metrics.height();
        // A horizontal unit is a quarter of the base width and a vertical one an eighth of the
        // base height. With a base of 7 by 16, 134 units across are 234.5, rounded to 235 pixels,
        // and 14 units down are 28. Dividing by 4.0 and 8.0 keeps the fraction for the rounding.
        auto x = [&](int units) { return Round(units * baseX / 4.0); };
        auto y = [&](int units) { return Round(units * baseY / 8.0); };
        EXPECT_EQ(window->size(), QSize(x(368), y(341)));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrano"));
        for (const Rect& r : kMainRects) {
            QWidget* widget = window->findChild<QWidget*>(r.name);
            ASSERT_NE(widget, nullptr) << r.name;
            EXPECT_EQ(widget->geometry(), QRect(x(r.x), y(r.y), x(r.cx), y(r.cy))) << r.name;
        }
        // The combo box's field keeps its own height; its 118 units are the dropped list.
        auto* combo = Control<QComboBox>(window, IDC_ADAPTER_LIST);
        EXPECT_EQ(combo->geometry().topLeft(), QPoint(x(19), y(145)));
        EXPECT_EQ(combo->width(), x(216));
        EXPECT_FALSE(combo->isEditable());
        // The number of rows that fit into the dropped height depends on the font, so only a lower
        // bound is checked.
        EXPECT_GT(combo->maxVisibleItems(), 1);
        window->reject();
    });
}

TEST_F(QtWindowTest, TabOrderFromTheToBoxWhichHasTheFocusAtStart) {
    ProbeDialog dialog;
    RunWith(dialog, [](QDialog* window) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        std::vector<std::string> order;
        // Eight controls take part, so nine steps also show the wrap back to the first. The name
        // is stored before Tab is pressed, which makes the first entry the focus at start. The
        // step from control1006 to control1 shows that Tab leaves the message body instead of
        // being typed into it.
        for (int i = 0; i < 9; ++i) {
            order.push_back(QApplication::focusWidget()->objectName().toStdString());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"control1004", "control1005", "control1006", "control1",
                                                   "control1000", "control1001", "control1002", "control1003",
                                                   "control1004"}));
        window->reject();
    });
}

TEST_F(QtWindowTest, EnterInTheAddressBoxesAndTheReportSendsOkAndTheDialogStaysOpen) {
    ProbeDialog dialog;
    const INT_PTR result = RunWith(dialog, [&](QDialog* window) {
        for (int id : {IDC_TO, IDC_FROM, IDC_ADAPTER_INFO}) {
            Control(window, id)->setFocus();
            QTest::keyClick(Control(window, id), Qt::Key_Return);
        }
        // Read straight after the key presses: a key press comes back only when its command has
        // reached OnOK, although that runs on another thread.
        EXPECT_EQ(dialog.okCount, 3);
        EXPECT_TRUE(window->isVisible());
        // The body wants Enter: a line break, no command.
        auto* body = Control<QPlainTextEdit>(window, IDC_BODY);
        body->setFocus();
        body->setPlainText("one");
        // setPlainText leaves the cursor at the start; without this move the line break and "two"
        // would land before "one".
        body->moveCursor(QTextCursor::End);
        QTest::keyClick(body, Qt::Key_Return);
        QTest::keyClicks(body, "two");
        EXPECT_EQ(dialog.okCount, 3);
        CString text;
        dialog.GetDlgItemText(IDC_BODY, text);
        EXPECT_EQ(text, "one\r\ntwo");
        QTest::keyClick(body, Qt::Key_Escape);
    });
    // Esc in the body ends the dialog through the Cancel command. BN_CLICKED is 0, so a button's
    // WPARAM equals its bare id in the list below.
    EXPECT_EQ(result, IDCANCEL);
    // Each command reached the dialog as the button's BN_CLICKED.
    EXPECT_EQ(dialog.commands, (std::vector<WPARAM>{IDOK, IDOK, IDOK, IDCANCEL}));
}

TEST_F(QtWindowTest, TheCloseBoxIsCancel) {
    ProbeDialog dialog;
    EXPECT_EQ(RunWith(dialog, [](QDialog* window) { window->close(); }), IDCANCEL);
}

TEST_F(QtWindowTest, MultiLineBoxesTakeAndGiveCrLf) {
    ProbeDialog dialog;
    RunWith(dialog, [&](QDialog* window) {
        dialog.SetDlgItemText(IDC_ADAPTER_INFO, "first\r\nsecond\r\n\r\nfourth");
        auto* report = Control<QPlainTextEdit>(window, IDC_ADAPTER_INFO);
        // The widget holds bare line feeds, so the carriage returns are dropped on the way in and
        // put back on the way out.
        EXPECT_EQ(report->toPlainText(), QStringLiteral("first\nsecond\n\nfourth"));
        EXPECT_EQ(report->blockCount(), 4);
        EXPECT_TRUE(report->isReadOnly());
        CString text;
        // Counted with both characters of each break: 5 + 2 + 6 + 2 + 2 + 6 = 23, where the widget
        // itself holds 20.
        EXPECT_EQ(dialog.GetDlgItemText(IDC_ADAPTER_INFO, text), 23);
        EXPECT_EQ(text, "first\r\nsecond\r\n\r\nfourth");
        window->reject();
    });
}

struct CodePageCase {
    const char* name;
    UINT codePage;
};

class QtCodePageTest : public testing::TestWithParam<CodePageCase> {
  protected:
    void TearDown() override { SetAnsiCodePage(0); }
};

TEST_P(QtCodePageTest, TextsCrossInTheProcessCodePageAndResourcesShowAsWritten) {
    // Set before the dialog is built, so its resource texts are also loaded under the code page
    // being tested.
    SetAnsiCodePage(GetParam().codePage);
    const std::string shown = "张三@例子.中国";  // this file is UTF-8
    // The same text as the program would hold it. Six Chinese characters and two ASCII ones are 20
    // bytes in UTF-8 but 14 in GBK, so a missing conversion shows up in the GBK row.
    const std::string bytes = ConvertCodePage(shown, CP_UTF8, GetParam().codePage);
    ProbeDialog dialog(IDD_ABOUTBOX);
    RunWith(dialog, [&](QDialog* window) {
        // These expectations are the same for both rows: texts from the template must not depend
        // on the process code page.
        EXPECT_EQ(window->windowTitle(), QStringLiteral("关于 Kestrano"));
        EXPECT_EQ(window->findChild<QLabel*>("static1")->text(), QStringLiteral("Kestrano 1.0 版"));
        EXPECT_EQ(Control<QPushButton>(window, IDOK)->text(), QStringLiteral("确定"));
        dialog.SetDlgItemText(IDOK, bytes.c_str());
        EXPECT_EQ(Control<QPushButton>(window, IDOK)->text(), QString::fromStdString(shown));
        CString back;
        dialog.GetDlgItemText(IDOK, back);
        // Compares raw bytes, so the text must survive the way into the widget and back unchanged.
        EXPECT_EQ(back.str(), bytes);
        window->reject();
    });
}

// The row's name becomes the end of the test's name, so a failure tells which code page it belongs
// to.
INSTANTIATE_TEST_SUITE_P(CodePages, QtCodePageTest,
                         testing::Values(CodePageCase{"Utf8", CP_UTF8}, CodePageCase{"Gbk", CP_GBK}),
                         [](const testing::TestParamInfo<CodePageCase>& row) { return row.param.name; });

TEST_F(QtWindowTest, EveryControlHasAnAccessibleName) {
    ProbeDialog dialog;
    RunWith(dialog, [](QDialog* window) {
        const std::vector<std::pair<int, const char*>> names = {{IDC_TO, "To"},
                                                                {IDC_FROM, "From"},
                                                                {IDC_BODY, "Message body"},
                                                                {IDOK, "Send"},
                                                                {IDC_ADAPTER_INFO, "Adapter report"},
                                                                {IDC_RELEASE, "Release"},
                                                                {IDC_RENEW, "Renew"},
                                                                {IDC_ADAPTER_LIST, "Adapter"}};
        for (const auto& [id, name] : names) {
            // Edit fields and the combo box have no caption of their own that could serve as a
            // name, so a screen reader depends on one being set. Qt owns the returned interface;
            // it is not deleted here.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Control(window, id));
            ASSERT_NE(accessible, nullptr) << id;
            EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), name) << id;
        }
        window->reject();
    });
}

TEST_F(QtWindowTest, ComboBoxMessagesSelectOnlyWhenAskedAndTheUsersChoiceNotifies) {
    ProbeDialog dialog;
    RunWith(dialog, [&](QDialog* window) {
        CWnd* combo = dialog.GetDlgItem(IDC_ADAPTER_LIST);
        // Adding returns the index of the new entry, 0 and then 1.
        EXPECT_EQ(combo->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first")), 0);
        EXPECT_EQ(combo->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second")), 1);
        EXPECT_EQ(combo->SendMessage(CB_GETCURSEL), CB_ERR);  // adding selects nothing
        EXPECT_EQ(combo->SendMessage(CB_SETITEMDATA, 1, 7), 0);
        // Index 2 is one past the last entry. It must be refused and not stored or appended.
        EXPECT_EQ(combo->SendMessage(CB_SETITEMDATA, 2, 7), CB_ERR);
        EXPECT_EQ(combo->SendMessage(CB_GETITEMDATA, 1), 7);
        EXPECT_EQ(combo->SendMessage(CB_GETITEMDATA, 5), CB_ERR);
        EXPECT_EQ(combo->SendMessage(CB_GETCOUNT), 2);
        EXPECT_EQ(combo->SendMessage(CB_SETCURSEL, 1), 1);
        // An index out of range does more than fail: it also clears the selection, which the next
        // line confirms.
        EXPECT_EQ(combo->SendMessage(CB_SETCURSEL, 2), CB_ERR);
        EXPECT_EQ(combo->SendMessage(CB_GETCURSEL), CB_ERR);
        // Selects the first entry so that the Down key below has a second one to move to.
        combo->SendMessage(CB_SETCURSEL, 0);
        EXPECT_TRUE(dialog.commands.empty());  // no notification for a selection the program makes
        auto* widget = Control<QComboBox>(window, IDC_ADAPTER_LIST);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Down);
        // The control's id is in the low word and the notification code in the high word. A single
        // entry shows that the user's one step notified once.
        EXPECT_EQ(dialog.commands, (std::vector<WPARAM>{MAKEWPARAM(IDC_ADAPTER_LIST, CBN_SELCHANGE)}));
        EXPECT_EQ(combo->SendMessage(CB_GETCURSEL), 1);
        combo->SendMessage(CB_RESETCONTENT);
        EXPECT_EQ(combo->SendMessage(CB_GETCOUNT), 0);
        window->reject();
    });
}

// A box type as the program passes it and the icon that Qt must show for it. Plain MB_OK carries
// no icon bits and still maps to the warning icon.
struct BoxCase {
    const char* name;
    UINT type;
    QMessageBox::Icon icon;
};

class QtMessageBoxTest : public testing::TestWithParam<BoxCase> {};

TEST_P(QtMessageBoxTest, ABoxFromTheCommandsThreadIsShownOnTheUiThread) {
    ProbeDialog dialog;
    int answer = 0;
    // Runs on the command's thread, which blocks here until the box on the UI thread is answered.
    dialog.onOk = [&] { answer = AfxMessageBox("Send E-Mail <failed>.", GetParam().type, 0); };
    RunWith(dialog, [&](QDialog* window) {
        // Scheduled before the click, because click returns only after the command is over. The
        // timer fires in the event loop that turns meanwhile; set afterwards, it would come too
        // late and nobody would answer the box.
        Later(20, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->thread(), QCoreApplication::instance()->thread());
            EXPECT_EQ(box->windowTitle().toStdString(), AfxGetAppName());
            // The angle brackets must appear literally. As rich text, "<failed>" would be taken
            // for a tag and vanish.
            EXPECT_EQ(box->text(), QStringLiteral("Send E-Mail <failed>."));
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->icon(), GetParam().icon);
            // Return presses the default button, which is where the IDOK in answer comes from.
            QTest::keyClick(box, Qt::Key_Return);
        });
        Control<QPushButton>(window, IDOK)->click();
        window->reject();
    });
    EXPECT_EQ(answer, IDOK);
    // The test's own thread is the UI thread, so a different id proves that the command ran
    // elsewhere.
    EXPECT_NE(dialog.okThread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(Types, QtMessageBoxTest,
                         testing::Values(BoxCase{"PlainOkShowsExclamation", MB_OK, QMessageBox::Warning},
                                         BoxCase{"Hand", MB_ICONHAND, QMessageBox::Critical},
                                         BoxCase{"Exclamation", MB_ICONEXCLAMATION, QMessageBox::Warning},
                                         BoxCase{"Information", MB_ICONINFORMATION,
                                                 QMessageBox::Information}),
                         [](const testing::TestParamInfo<BoxCase>& row) { return row.param.name; });

// The reason of a failure goes behind the box's "Show Details..." button; the box's text stays the
// Part's own.
TEST_F(QtWindowTest, ABoxWithADetailShowsItBehindShowDetails) {
    ProbeDialog dialog;
    dialog.onOk = [&] {
        // The fourth argument is the detail. It must reach the box apart from the main text, with
        // its trailing line break kept.
        AfxMessageBox("Send E-Mail failed.", MB_ICONEXCLAMATION, 0,
                      CString("mx1.example.test (198.18.0.11): refused RCPT TO: 550 5.1.1 unknown user\n"));
    };
    RunWith(dialog, [&](QDialog* window) {
        Later(20, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), QStringLiteral("Send E-Mail failed."));
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_EQ(
                box->detailedText(),
                QStringLiteral("mx1.example.test (198.18.0.11): refused RCPT TO: 550 5.1.1 unknown user\n"));
            // Return must go to OK even though the details button is there too; otherwise the box
            // would stay open and the command would not finish.
            QTest::keyClick(box, Qt::Key_Return);
        });
        Control<QPushButton>(window, IDOK)->click();
        window->reject();
    });
    EXPECT_EQ(dialog.okCount, 1);
}

TEST_F(QtWindowTest, TheWaitCursorShowsFromTheCommandsThreadAndABoxShowsTheArrow) {
    ProbeDialog dialog;
    // Filled on the UI thread alone, with the command's thread blocked or inside its box, so the
    // vector needs no lock.
    std::vector<int> shapes;  // the override cursor seen at each step; -1 for none
    auto shape = [] {
        // Qt returns null when no override cursor is set, which becomes -1.
        return QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape()) : -1;
    };
    dialog.onOk = [&] {
        GetUiSink().BeginWaitCursor();
        // The timer has to be started on the UI thread, whose loop will fire it. It goes off about
        // 10 ms later, when the box is up, notes the cursor and closes the box.
        OnUiThreadForTest([&] {
            Later(10, [&] {
                shapes.push_back(shape());
                QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
            });
        });
        AfxMessageBox("a box during the wait", MB_OK, 0);
        GetUiSink().RestoreWaitCursor();
        // Blocks until the shape has been taken, so it is recorded before EndWaitCursor changes
        // it.
        OnUiThreadForTest([&] { shapes.push_back(shape()); });
        GetUiSink().EndWaitCursor();
        OnUiThreadForTest([&] { shapes.push_back(shape()); });
    };
    RunWith(dialog, [&](QDialog* window) {
        Control<QPushButton>(window, IDOK)->click();
        window->reject();
    });
    EXPECT_EQ(shapes, (std::vector<int>{Qt::ArrowCursor, Qt::WaitCursor, -1}));
}

// Counts the paints of one widget.
class PaintCounter final : public QObject {
  public:
    std::atomic<int> paints{0};

  protected:
    // Returning false lets the event go on to the widget; true would swallow the paint that is
    // being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

TEST_F(QtWindowTest, WhileACommandRunsTheWindowPaintsAndTakesNoInput) {
    ProbeDialog dialog;
    // Holds the command in OnOK until the UI thread sets it. It is atomic because the two threads
    // share it.
    std::atomic<bool> release{false};
    dialog.onOk = [&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    PaintCounter counter;
    RunWith(dialog, [&](QDialog* window) {
        auto* send = Control<QPushButton>(window, IDOK);
        QWidget* report = Control(window, IDC_ADAPTER_INFO);
        report->installEventFilter(&counter);
        // Runs inside the click further down, which has not returned while the command waits.
        Later(30, [&] {
            // The UI thread turns while OnOK waits on its own thread.
            EXPECT_EQ(dialog.okCount, 1);
            const int before = counter.paints;
            // repaint draws at once, where update would merely queue a paint, so the counter can
            // be compared on the next line.
            report->repaint();
            EXPECT_GT(counter.paints, before);
            // Four kinds of input arrive while the command runs: a mouse click, a key, a
            // programmatic click and a reject. release is set after them, so the command is still
            // busy for each.
            QTest::mouseClick(send, Qt::LeftButton);
            QTest::keyClick(Control(window, IDC_TO), Qt::Key_Return);
            send->click();  // as an accessibility press does it
            window->reject();
            release = true;
        });
        send->click();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(dialog.okCount, 1);  // nothing that came meanwhile reached the dialog
        window->reject();
    });
    // One IDOK and one IDCANCEL are left in the list: the first click, and the reject made after
    // the command had ended.
    EXPECT_NE(dialog.okThread, std::this_thread::get_id());
    EXPECT_EQ(dialog.commands, (std::vector<WPARAM>{IDOK, IDCANCEL}));
}

// While a command runs, Esc and the close box are its Cancel: the command's waits end, the dialog stays;
// every other key and click is still dropped. Afterwards Esc ends the dialog as before.
TEST_F(QtWindowTest, EscOrTheCloseBoxCancelsTheRunningCommandAndTheDialogStays) {
    ProbeDialog dialog;
    std::vector<bool> cancelled;  // of each command: whether its token was cancelled before its end
    dialog.onOk = [&] {
        bool seen = false;
        // Bounded at 2000 waits of 5 ms, at least 10 s, so a cancel that does not arrive fails the
        // test instead of hanging it.
        for (int wait = 0; wait < 2000 && !seen; ++wait) {
            seen = IsCancelRequested();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cancelled.push_back(seen);
    };
    // Esc from a single-line box, Esc from the multi-line body, which handles keys of its own, and
    // the window's close box.
    const std::vector<std::function<void(QDialog*)>> cancels = {
        [](QDialog* window) { QTest::keyClick(Control(window, IDC_TO), Qt::Key_Escape); },
        [](QDialog* window) { QTest::keyClick(Control(window, IDC_BODY), Qt::Key_Escape); },
        [](QDialog* window) { window->close(); }};
    RunWith(dialog, [&](QDialog* window) {
        for (const auto& cancel : cancels) {
            // The references stay valid because click below returns only when the command has
            // ended, and it is this callback's cancel that ends it.
            Later(30, [&] {
                QTest::keyClick(Control(window, IDC_TO), Qt::Key_Return);  // dropped: no second command
                cancel(window);
            });
            Control<QPushButton>(window, IDOK)->click();
            EXPECT_TRUE(window->isVisible());
        }
        // With no command running, the same key now ends the dialog.
        QTest::keyClick(Control(window, IDC_TO), Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
    });
    EXPECT_EQ(dialog.okCount, 3);
    EXPECT_EQ(cancelled, (std::vector<bool>{true, true, true}));
    // Three IDOK entries show that the Return pressed during each command was dropped. The single
    // IDCANCEL belongs to the last Esc, so cancelling a running command is not itself recorded as
    // a Cancel command.
    EXPECT_EQ(dialog.commands, (std::vector<WPARAM>{IDOK, IDOK, IDOK, IDCANCEL}));
}

TEST_F(QtWindowTest, EndDialogInOnInitDialogEndsBeforeTheWindowShows) {
    // Ends the dialog while it is still being set up. The value given to EndDialog must come out
    // of DoModal, although no window was there to close.
    struct Early : ProbeDialog {
        BOOL OnInitDialog() override {
            EndDialog(42);
            return TRUE;
        }
    } dialog;
    EXPECT_EQ(dialog.DoModal(), 42);
}

TEST_F(QtWindowTest, ADialogWithoutATemplateDoesNotRun) {
    ProbeDialog dialog(999);
    // Called directly and not through RunWith: with no window coming up, the script's timer would
    // stay pending and fire in a later test's event loop.
    EXPECT_EQ(dialog.DoModal(), -1);
}

// The main dialog itself, on scripted adapters.
class MainDialogTest : public testing::Test {
  protected:
    // A fixture member, so it exists before a test creates its dialog and outlives it.
    ScriptedIpHelper helper;
};

TEST_F(MainDialogTest, TheContextMenusAboutItemOpensTheAboutBox) {
    // Filled before the dialog runs, because the checks at the start of the script expect the
    // adapter to be listed, selected and reported already.
    helper.adapters = {ScriptedAdapter{}};
    helper.adapters[0].description = "Scripted adapter";
    CKestranoDlg dialog;
    bool aboutShown = false;
    RunWith(dialog, [&](QDialog* window) {
        EXPECT_EQ(Control<QComboBox>(window, IDC_ADAPTER_LIST)->currentText(),
                  QStringLiteral("Scripted adapter"));
        EXPECT_TRUE(
            Control<QPlainTextEdit>(window, IDC_ADAPTER_INFO)->toPlainText().startsWith("Adapter Index.0"));
        EXPECT_EQ(Control<QPlainTextEdit>(window, IDC_BODY)->toPlainText(),
                  QStringLiteral("这封邮件是直接通过“Kestrano”传送的。"));
        // Two timers are nested because two event loops are. Sending the context menu event does
        // not return while the menu is open, so the first callback works inside the menu's loop.
        // The second works inside the about box's loop.
        Later(30, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            QStringList items;
            for (QAction* action : menu->actions()) {
                items << (action->isSeparator() ? QStringLiteral("-") : action->text());
                if (action->text() == QStringLiteral("关于 Kestrano(&A)...")) {
                    // Return triggers the highlighted item, so the about entry is made the active
                    // one first.
                    menu->setActiveAction(action);
                }
            }
            EXPECT_EQ(items, (QStringList{"&Close", "-", "关于 Kestrano(&A)..."}));
            // Set before the key press that opens the about box, since that box is modal and has
            // to be closed from inside its own loop.
            Later(30, [&] {
                QDialog* about = ActiveDialog();
                ASSERT_NE(about, nullptr);
                // If the about box had not opened, ActiveDialog would return the main window and
                // the click below would press its Send button.
                ASSERT_NE(about, window);
                aboutShown = true;
                EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 Kestrano"));
                EXPECT_EQ(about->parentWidget(), window);
                Control<QPushButton>(about, IDOK)->click();  // ends the about box alone
            });
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // The event carries a global position as well as a local one, because a popup menu is
        // placed in screen coordinates.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(window, &event);
        // Closing the about box must leave the main dialog running; Esc then ends it.
        EXPECT_TRUE(window->isVisible());
        QTest::keyClick(window, Qt::Key_Escape);
    });
    // The checks above sit in callbacks, so this flag catches the case that they did not run.
    EXPECT_TRUE(aboutShown);
}

// A system command id and its expected effects: whether the about box opens and whether the dialog
// ends.
struct SystemCommandCase {
    const char* name;
    UINT id;
    bool about;
    bool ends;
};

// Adds the parameter through the interface class because MainDialogTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class SystemCommandTest : public MainDialogTest, public testing::WithParamInterface<SystemCommandCase> {};

TEST_P(SystemCommandTest, AboutForSixteenToThirtyOneCloseEndsTheRestDoNothing) {
    CKestranoDlg dialog;
    bool aboutShown = false;
    // Starts true, so a script that does not run fails the rows that expect the dialog to stay.
    bool ended = true;
    RunWith(dialog, [&](QDialog* window) {
        // Scheduled before the command is sent, because an about box is modal and must be closed
        // from within. If no second dialog is up, the callback does nothing.
        Later(20, [&] {
            QDialog* top = ActiveDialog();
            if (top && top != window) {
                aboutShown = true;
                top->reject();
            }
        });
        dialog.WindowProc(WM_SYSCOMMAND, GetParam().id, 0);
        // Longer than the timer's 20 ms, so the callback has fired before the script returns. It
        // holds references to the script's locals and must not run after them.
        QTest::qWait(50);
        // Taken before the clean-up reject, which would otherwise hide whether the command itself
        // ended the dialog.
        ended = !window->isVisible();
        if (!ended) {
            window->reject();
        }
    });
    EXPECT_EQ(aboutShown, GetParam().about);
    EXPECT_EQ(ended, GetParam().ends);
}

// The numbers are the edges of the about range, inside and out. With the low four bits dropped, 16
// and 31 both give 16, while 15 gives 0 and 32 gives 32.
INSTANTIATE_TEST_SUITE_P(Ids, SystemCommandTest,
                         testing::Values(SystemCommandCase{"Sixteen", 16, true, false},
                                         SystemCommandCase{"ThirtyOne", 31, true, false},
                                         SystemCommandCase{"Fifteen", 15, false, false},
                                         SystemCommandCase{"ThirtyTwo", 32, false, false},
                                         SystemCommandCase{"Close", SC_CLOSE, false, true}),
                         [](const testing::TestParamInfo<SystemCommandCase>& row) { return row.param.name; });

}  // namespace

// The order matters: the locale, the platform variable and the resources are set before QtPlatform
// is created, because Qt reads the variable when its application object starts. windowSystem is a
// local of main, so it lives until the last test has finished.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::setlocale(LC_CTYPE, "");               // as the program does: texts in the locale's code page
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // no display needed, also when the tests are only listed
    AfxSetResourceModule(&KestranoResources());
    QtPlatform windowSystem(argv[0]);
    return RUN_ALL_TESTS();
}
