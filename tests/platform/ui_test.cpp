/*
 * Checks that message boxes and wait cursor calls reach the recording sink, how the application
 * name is chosen, and the buffer rules of the computer name call.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "platform/ui.h"
#include "tests/support/recording_ui.h"

namespace {

TEST(Ui, MessageBoxGoesToTheSinkCaptionedWithTheApplicationName) {
    RecordingUi ui;
    EXPECT_EQ(AfxMessageBox("Parameter error !", MB_OK, 0), IDOK);
    AfxMessageBox("Send E-Mail failed.", MB_ICONEXCLAMATION);
    const auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Parameter error !");
    EXPECT_EQ(boxes[0].caption, "platform_test");  // the executable's base name
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[1].type, MB_ICONEXCLAMATION);
}

TEST(Ui, ApplicationObjectNameAndComputerName) {
    // Without an application object the name is the executable's; the object below replaces it for
    // its own lifetime.
    EXPECT_STREQ(AfxGetAppName(), "platform_test");
    {
        RecordingUi ui;
        CWinApp app("Named");
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_STREQ(AfxGetAppName(), "Named");
        app.BeginWaitCursor();
        app.RestoreWaitCursor();
        app.EndWaitCursor();
        // One letter per call, in order: begin, restore, end.
        EXPECT_EQ(ui.CursorCalls(), "BRE");
    }
    EXPECT_EQ(AfxGetApp(), nullptr);

    char name[128] = {};
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_GT(size, 0u);
    EXPECT_EQ(std::strlen(name), size);
    char tiny[1] = {};
    DWORD tinySize = 1;
    EXPECT_FALSE(GetComputerNameA(tiny, &tinySize));
    // Success gives the length without the terminator, failure the size needed with it: a name of
    // 4 characters gives 4, then 5.
    EXPECT_EQ(tinySize, size + 1);
}

}  // namespace
