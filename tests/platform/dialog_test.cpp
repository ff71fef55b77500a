// The dialog base without a window system: control access by id and the routing of commands.
#include <gtest/gtest.h>

#include "platform/dialog.h"
#include "tests/support/recording_dialog.h"

namespace {

// Replaces OnOK without calling the base, so an IDOK command raises the count and nothing ends the
// dialog. IDCANCEL is not overridden and takes the base's path.
class CountingDialog final : public CDialog {
  public:
    CountingDialog() : CDialog(102) {}
    int oks = 0;
    void OnOK() override { ++oks; }
};

TEST(DialogTest, ControlAccessGoesToTheAttachedWindowAndIsInertWithout) {
    CountingDialog dialog;
    // Starts non-empty so that the check below shows the call clearing its output when no window
    // is attached, instead of leaving the old text there.
    CString text = "stale";
    EXPECT_EQ(dialog.GetDlgItem(1004), nullptr);
    EXPECT_EQ(dialog.GetDlgItemText(1004, text), 0);
    EXPECT_EQ(text, "");

    RecordingDialogWindow window({1004, 1005});
    dialog.Attach(&window);
    window.Type(1004, "to@example.test");
    // The return value is the length of the text: "to@" 3, "example" 7 and ".test" 5 make 15.
    EXPECT_EQ(dialog.GetDlgItemText(1004, text), 15);
    EXPECT_EQ(text, "to@example.test");
    dialog.SetDlgItemText(1005, "from");
    EXPECT_EQ(window.GetControlText(1005), "from");

    ASSERT_NE(dialog.GetDlgItem(1004), nullptr);
    EXPECT_EQ(dialog.GetDlgItem(1004), dialog.GetDlgItem(1004));  // one CWnd per control
    EXPECT_EQ(dialog.GetDlgItem(1004)->GetDlgCtrlID(), 1004);
    EXPECT_EQ(dialog.GetDlgItem(4242), nullptr);
    dialog.GetDlgItem(1005)->SetFocus();
    EXPECT_EQ(window.focus, 1005);
    // After Detach the same id yields null again, as it did before Attach.
    dialog.Detach();
    EXPECT_EQ(dialog.GetDlgItem(1004), nullptr);
}

TEST(DialogTest, CommandsReachTheirHandlersAndTheRestIsLeftToTheWindowSystem) {
    CountingDialog dialog;
    RecordingDialogWindow window({});
    dialog.Attach(&window);
    dialog.WindowProc(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(dialog.oks, 1);
    EXPECT_FALSE(window.ended);  // the override keeps the dialog open
    dialog.WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(window.ended);
    EXPECT_EQ(window.endResult, IDCANCEL);
    dialog.WindowProc(WM_COMMAND, MAKEWPARAM(1003, CBN_SELCHANGE), 0);
    dialog.WindowProc(WM_SYSCOMMAND, 0xF060, 0);
    // IDOK and IDCANCEL were consumed by their handlers and leave no entry. The combo box
    // notification and the system command have no handler here, so they arrive in the order sent.
    EXPECT_EQ(window.defaultMessages, (std::vector<UINT>{WM_COMMAND, WM_SYSCOMMAND}));
}

TEST(DialogTest, DoModalWithoutAWindowSystemCannotRun) {
    CountingDialog dialog;
    SetWindowSystem(nullptr);
    EXPECT_EQ(dialog.DoModal(), -1);
}

}  // namespace
