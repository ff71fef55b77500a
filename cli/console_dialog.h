// The main dialog's controls and message boxes on a terminal: control texts held in memory, boxes
// printed on standard output, so that the dialog's commands run from a command line unchanged.
#pragma once

#include <map>
#include <vector>

#include "platform/dialog.h"
#include "platform/ui.h"

class ConsoleDialogWindow final : public IDialogWindow {
  public:
    explicit ConsoleDialogWindow(std::map<int, CString> texts) : m_texts(std::move(texts)) {}

    bool HasControl(int id) const override { return id == 0 || m_texts.count(id) != 0; }
    CString GetControlText(int id) const override;
    void SetControlText(int id, const CString& text) override { m_texts[id] = text; }
    void SetFocus(int /*id*/) override {}
    LRESULT SendControlMessage(int, UINT, WPARAM, LPARAM) override { return 0; }
    LRESULT DefaultProcessing(UINT, WPARAM, LPARAM) override { return 0; }
    void EndModal(INT_PTR /*result*/) override {}

  private:
    std::map<int, CString> m_texts;
};

// Prints each box as "kestrano: <kind>: <text>" (unless told to keep quiet) and remembers it.
class ConsoleUi final : public IUiSink {
  public:
    explicit ConsoleUi(bool print = true) : m_print(print) { SetUiSink(this); }
    ~ConsoleUi() override { SetUiSink(nullptr); }

    int MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) override;
    void BeginWaitCursor() override {}
    void RestoreWaitCursor() override {}
    void EndWaitCursor() override {}

    struct Box {
        CString text;
        UINT type;
    };
    const std::vector<Box>& Boxes() const { return m_boxes; }

  private:
    std::vector<Box> m_boxes;
    bool m_print;
};

// "information", "error" or "warning": what the box's icon says.
const char* BoxKind(UINT type);
