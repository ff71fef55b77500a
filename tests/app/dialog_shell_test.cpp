// The main dialog's start-up, system menu, painting and message map, and the application object, on a
// window that records what the window system is asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kestrano_app.h"
#include "app/kestrano_dlg.h"
#include "platform/codepage.h"
#include "res/resource.h"
#include "tests/netinfo/scripted_ip_helper.h"
#include "tests/support/recording_dialog.h"
#include "tests/support/recording_ui.h"

namespace {

// The recording window, with a system menu, a client area, a minimised state and a paint device.
class ShellWindow final : public IDialogWindow {
  public:
    // The panel's controls live in a RecordingDialogWindow, to which the control calls are
    // forwarded; this class itself keeps what concerns the dialog's own window.
    ShellWindow() : controls({IDC_TO, IDC_FROM, IDC_BODY, IDC_ADAPTER_INFO}, {IDC_ADAPTER_LIST}) {}

    bool HasControl(int id) const override { return controls.HasControl(id); }
    CString GetControlText(int id) const override { return controls.GetControlText(id); }
    void SetControlText(int id, const CString& text) override { controls.SetControlText(id, text); }
    void SetFocus(int id) override { controls.SetFocus(id); }
    LRESULT SendControlMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) override {
        // Id 0 addresses the dialog itself rather than a control, so such messages are kept here
        // and answered with 0.
        if (id == 0) {
            dialogMessages.push_back({message, wParam, lParam});
            return 0;
        }
        return controls.SendControlMessage(id, message, wParam, lParam);
    }
    LRESULT DefaultProcessing(UINT message, WPARAM wParam, LPARAM) override {
        defaults.push_back({message, wParam});
        return 0;
    }
    void EndModal(INT_PTR result) override { controls.EndModal(result); }
    bool IsIconic() const override { return iconic; }
    RECT GetClientRect() const override { return client; }
    bool HasSystemMenu() const override { return systemMenu; }
    void AppendSystemMenu(UINT flags, UINT id, const CString& text) override {
        menu.push_back({flags, id, text.str()});
    }
    // The address of the counter serves as the device handle: it is not null and is unique to this
    // window, so a test can recognise it in a message. EndPaint raises the counter, which
    // therefore counts finished paints only.
    HDC BeginPaint() override { return &paints; }
    void EndPaint(HDC) override { ++paints; }
    void DrawIcon(HDC dc, int x, int y, HICON icon) override { icons.push_back({dc, x, y, icon}); }

    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    struct MenuItem {
        UINT flags;
        UINT id;
        std::string text;
        // Lets EXPECT_EQ compare whole menus as vectors.
        bool operator==(const MenuItem& o) const { return flags == o.flags && id == o.id && text == o.text; }
    };
    struct Icon {
        HDC dc;
        int x, y;
        HICON icon;
    };
    RecordingDialogWindow controls;
    std::vector<Message> dialogMessages;
    std::vector<std::pair<UINT, WPARAM>> defaults;
    std::vector<MenuItem> menu;
    std::vector<Icon> icons;
    bool iconic = false;
    bool systemMenu = true;
    RECT client{0, 0, 0, 0};
    int paints = 0;
};

// Records the templates it is asked to run, and runs nothing.
class TemplateRecorder final : public IWindowSystem {
  public:
    // In force from construction to destruction, so it must be made before the call that opens a
    // dialog.
    TemplateRecorder() { SetWindowSystem(this); }
    ~TemplateRecorder() override { SetWindowSystem(nullptr); }
    // Returns at once with IDOK, so the caller carries on as if the user had closed the dialog
    // with OK.
    INT_PTR RunModal(CDialog& dialog) override {
        run.push_back(dialog.GetTemplateId());
        return IDOK;
    }
    std::vector<UINT> run;
};

// The program's resources in force from before the dialog is made (it loads its icon then) to the end.
struct ResourcesInForce {
    ResourcesInForce() { AfxSetResourceModule(&KestranoResources()); }
    ~ResourcesInForce() {
        AfxSetResourceModule(nullptr);
        // StartUpTest changes the code page for the whole process; passing 0 here keeps its choice
        // from reaching later tests.
        SetAnsiCodePage(0);
    }
};

// The order of the members matters: resources, helper, box recorder and window are constructed
// before the dialog and destroyed after it. TearDown detaches while they all still exist.
class DialogShellTest : public testing::Test {
  protected:
    void SetUp() override { dialog.Attach(&window); }
    void TearDown() override { dialog.Detach(); }
    ResourcesInForce resources;
    ScriptedIpHelper helper;
    RecordingUi ui;
    ShellWindow window;
    CKestranoDlg dialog;
};

struct CodePageCase {
    const char* name;
    UINT codePage;
};

// WithParamInterface adds the parameter to a fixture that other tests use without one.
class StartUpTest : public DialogShellTest, public testing::WithParamInterface<CodePageCase> {};

TEST_P(StartUpTest, MenuIconsPanelAndDefaultTextsInTheProcessCodePage) {
    // Set before OnInitDialog, because the menu text and the default texts are converted while the
    // dialog starts.
    SetAnsiCodePage(GetParam().codePage);
    helper.adapters = {ScriptedAdapter{}};
    helper.adapters[0].description = "first";
    EXPECT_EQ(dialog.OnInitDialog(), TRUE);

    // Built from the same code page 936 bytes as the string resource; in the Gbk row source and
    // target page are the same.
    const std::string about =
        ConvertCodePage("\xB9\xD8\xD3\xDA Kestrano(&A)...", CP_GBK, GetParam().codePage);
    // The separator comes first, and the 16 is IDM_ABOUTBOX (0x0010).
    EXPECT_EQ(window.menu,
              (std::vector<ShellWindow::MenuItem>{{MF_SEPARATOR, 0, ""}, {MF_STRING, 16, about}}));
    ASSERT_EQ(window.dialogMessages.size(), 2u);
    EXPECT_EQ(window.dialogMessages[0].message, WM_SETICON);
    EXPECT_EQ(window.dialogMessages[0].wParam, ICON_BIG);
    EXPECT_EQ(window.dialogMessages[1].wParam, ICON_SMALL);
    for (const auto& m : window.dialogMessages) {
        // Both sizes get the same handle. The comparison relies on AfxLoadIcon giving the same
        // handle each time it is asked for the same id.
        EXPECT_EQ(reinterpret_cast<HICON>(m.lParam), AfxLoadIcon(IDR_MAINFRAME));
    }
    EXPECT_EQ(window.controls.comboBoxes[IDC_ADAPTER_LIST].selection, 0);
    EXPECT_FALSE(window.GetControlText(IDC_TO).IsEmpty());
    EXPECT_NE(window.GetControlText(IDC_TO).Find('@'), -1);
    EXPECT_NE(window.GetControlText(IDC_FROM).Find('@'), -1);
    const char* body = "这封邮件是直接通过“Kestrano”传送的。";  // this file is UTF-8
    EXPECT_EQ(window.GetControlText(IDC_BODY).str(), ConvertCodePage(body, CP_UTF8, GetParam().codePage));
}

INSTANTIATE_TEST_SUITE_P(CodePages, StartUpTest,
                         testing::Values(CodePageCase{"Utf8", CP_UTF8}, CodePageCase{"Gbk", CP_GBK}),
                         [](const testing::TestParamInfo<CodePageCase>& row) { return row.param.name; });

TEST_F(DialogShellTest, WithoutASystemMenuNoItemIsAdded) {
    window.systemMenu = false;
    dialog.OnInitDialog();
    EXPECT_TRUE(window.menu.empty());
    // The two icon messages are still sent, so setting the icons does not depend on the system
    // menu.
    EXPECT_EQ(window.dialogMessages.size(), 2u);
}

struct SysCommandCase {
    const char* name;
    UINT id;
    bool about;
};

class SysCommandTest : public DialogShellTest, public testing::WithParamInterface<SysCommandCase> {};

TEST_P(SysCommandTest, OnlyTheAboutIdWithAnyLowBitsOpensTheAboutBox) {
    // Must exist before the message is sent, since the about box is run through the window system
    // in force.
    TemplateRecorder windows;
    dialog.WindowProc(WM_SYSCOMMAND, GetParam().id, 0);
    if (GetParam().about) {
        EXPECT_EQ(windows.run, (std::vector<UINT>{IDD_ABOUTBOX}));
        EXPECT_TRUE(window.defaults.empty());
    } else {
        EXPECT_TRUE(windows.run.empty());
        ASSERT_EQ(window.defaults.size(), 1u);
        // A command that is not the about item goes on to default processing with its id
        // unchanged, low bits included.
        EXPECT_EQ(window.defaults[0], (std::pair<UINT, WPARAM>{WM_SYSCOMMAND, GetParam().id}));
    }
}

// The window system uses the low four bits of a system command itself, so they must not count. The
// rows agree with a mask of 0xFFF0: 23 (0x17), 31 (0x1F) and 0x10010 all give 0x10, while 15 gives
// 0 and 32 stays 0x20.
INSTANTIATE_TEST_SUITE_P(
    Ids, SysCommandTest,
    testing::Values(SysCommandCase{"About", 16, true}, SysCommandCase{"AboutLowBits", 23, true},
                    SysCommandCase{"AboutAllLowBits", 31, true}, SysCommandCase{"Below", 15, false},
                    SysCommandCase{"Above", 32, false}, SysCommandCase{"Zero", 0, false},
                    SysCommandCase{"Close", SC_CLOSE, false}, SysCommandCase{"Minimise", 0xF020, false},
                    SysCommandCase{"Move", 0xF010, false}, SysCommandCase{"HighBitsSet", 0x10010, true}),
    [](const testing::TestParamInfo<SysCommandCase>& row) { return row.param.name; });

TEST_F(DialogShellTest, MinimisedPaintsTheIconInTheMiddleOfTheClientArea) {
    window.iconic = true;
    // For a 32-pixel icon, x is (36 - 32 + 1) / 2 = 2 and y is (37 - 32 + 1) / 2 = 3; the odd and
    // the even remainder check the rounding.
    window.client = RECT{0, 0, 36, 37};
    dialog.WindowProc(WM_PAINT, 0, 0);
    ASSERT_EQ(window.dialogMessages.size(), 1u);
    EXPECT_EQ(window.dialogMessages[0].message, WM_ICONERASEBKGND);
    // The background is erased on the same device that BeginPaint returned, so the message has to
    // come between BeginPaint and EndPaint.
    EXPECT_EQ(reinterpret_cast<HDC>(window.dialogMessages[0].wParam), &window.paints);
    ASSERT_EQ(window.icons.size(), 1u);
    EXPECT_EQ(window.icons[0].x, 2);
    EXPECT_EQ(window.icons[0].y, 3);
    EXPECT_EQ(window.icons[0].icon, AfxLoadIcon(IDR_MAINFRAME));
    EXPECT_EQ(window.paints, 1);  // the paint device is given back
    EXPECT_TRUE(window.defaults.empty());
}

TEST_F(DialogShellTest, AnAreaSmallerThanTheIconPutsItLeftOfAndAboveTheCorner) {
    window.iconic = true;
    window.client = RECT{0, 0, 20, 10};
    dialog.WindowProc(WM_PAINT, 0, 0);
    ASSERT_EQ(window.icons.size(), 1u);
    // Integer division cuts -11 / 2 to -5 and -21 / 2 to -10; rounding down would give -6 and -11.
    EXPECT_EQ(window.icons[0].x, -5);   // (20 - 32 + 1) / 2, toward zero
    EXPECT_EQ(window.icons[0].y, -10);  // (10 - 32 + 1) / 2
}

TEST_F(DialogShellTest, NotMinimisedPaintingIsTheWindowSystems) {
    dialog.WindowProc(WM_PAINT, 0, 0);
    EXPECT_TRUE(window.icons.empty());
    ASSERT_EQ(window.defaults.size(), 1u);
    // Painting is passed on whole: the dialog draws no icon and leaves WM_PAINT to default
    // processing.
    EXPECT_EQ(window.defaults[0].first, WM_PAINT);
}

TEST_F(DialogShellTest, TheDragIconIsTheApplicationIcon) {
    EXPECT_EQ(reinterpret_cast<HICON>(dialog.WindowProc(WM_QUERYDRAGICON, 0, 0)), AfxLoadIcon(IDR_MAINFRAME));
}

TEST_F(DialogShellTest, CommandsOfThePanelReachTheirHandlers) {
    helper.adapters = {ScriptedAdapter{}, ScriptedAdapter{}};
    helper.adapters[0].description = "first";
    helper.adapters[1].description = "second";
    dialog.FillAdapterList(0);
    // Changes the selection without a notification; the WM_COMMAND that follows plays that part.
    // MAKEWPARAM puts the control id in the low word and the notification code in the high word,
    // and the message map needs both to find the handler.
    window.controls.comboBoxes[IDC_ADAPTER_LIST].selection = 1;
    dialog.WindowProc(WM_COMMAND, MAKEWPARAM(IDC_ADAPTER_LIST, CBN_SELCHANGE), 0);
    EXPECT_NE(window.GetControlText(IDC_ADAPTER_INFO).Find("second"), -1);
    // No entry of the interface table: both buttons answer with their failure.
    dialog.WindowProc(WM_COMMAND, MAKEWPARAM(IDC_RELEASE, BN_CLICKED), 0);
    dialog.WindowProc(WM_COMMAND, MAKEWPARAM(IDC_RENEW, BN_CLICKED), 0);
    ASSERT_EQ(ui.Boxes().size(), 2u);
    EXPECT_EQ(ui.Boxes()[0].text, "Failed to release adapater addresses.");
    EXPECT_EQ(ui.Boxes()[1].text, "Failed to renewed adapater addresses.");
    // Cancel ends the dialog; OK (the Send command) does not.
    dialog.WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // The recorder only notes the end and its result, so the dialog object can still be examined
    // here.
    EXPECT_TRUE(window.controls.ended);
    EXPECT_EQ(window.controls.endResult, IDCANCEL);
}

TEST(KestranoAppTest, RunsTheMainDialogOnceAndEndsWithTheBaseResult) {
    TemplateRecorder windows;
    CKestranoApp app;
    // FALSE although the recorder answered IDOK: the program's work is done when the dialog
    // closes, and no message loop is to follow.
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_EQ(windows.run, (std::vector<UINT>{IDD_KESTRANO_DIALOG}));
    EXPECT_EQ(app.m_pMainWnd, nullptr);  // the dialog is gone with InitInstance
    // AfxWinMain calls InitInstance once more, which brings the number of recorded templates to
    // two.
    EXPECT_EQ(AfxWinMain(app), 0);
    EXPECT_EQ(windows.run.size(), 2u);
}

}  // namespace
