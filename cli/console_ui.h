// The main dialog's message boxes on a terminal: printed on standard output, so that the dialog's
// commands run from a command line unchanged.
#pragma once

#include <vector>

#include "platform/ui.h"

// Prints each box as "kestrano: <kind>: <text>" (unless told to keep quiet) and remembers it.
class ConsoleUi final : public IUiSink {
  public:
    explicit ConsoleUi(bool print = true) : m_print(print) { SetUiSink(this); }
    ~ConsoleUi() override { SetUiSink(nullptr); }

    int MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) override;
    // The detail is kept for --json; standard error gets the reason in one line instead.
    int MessageBoxWithDetail(const CString& text, const CString& caption, UINT type, UINT helpId,
                             const CString& detail) override;
    void BeginWaitCursor() override {}
    void RestoreWaitCursor() override {}
    void EndWaitCursor() override {}

    struct Box {
        CString text;
        UINT type;
        CString detail;
    };
    const std::vector<Box>& Boxes() const { return m_boxes; }

  private:
    std::vector<Box> m_boxes;
    bool m_print;
};

// "information", "error" or "warning": what the box's icon says.
const char* BoxKind(UINT type);
