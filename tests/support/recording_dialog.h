// A dialog window without a window: control texts, focus and combo boxes held in memory, every call
// recorded, so that dialog commands run in tests exactly as they do behind the real window.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/dialog.h"

class RecordingDialogWindow final : public IDialogWindow {
  public:
    // A window with these controls; edits start empty, combo boxes with no entry.
    RecordingDialogWindow(std::vector<int> edits, std::vector<int> comboBoxes = {});

    bool HasControl(int id) const override;
    CString GetControlText(int id) const override;
    void SetControlText(int id, const CString& text) override;
    void SetFocus(int id) override;
    LRESULT SendControlMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam) override;
    void EndModal(INT_PTR result) override;

    // What the user would have typed.
    void Type(int id, const CString& text) { m_texts[id] = text; }

    int focus = -1;                  // control that holds the focus, -1 before any SetFocus
    std::vector<std::string> calls;  // "get 1004", "set 1000", "focus 1004", "combo 1003 0x143", ...
    std::vector<UINT> defaultMessages;
    INT_PTR endResult = 0;
    bool ended = false;

    struct Entry {
        CString text;
        LPARAM data = 0;
    };
    struct ComboBox {
        std::vector<Entry> entries;
        int selection = -1;
    };
    std::map<int, ComboBox> comboBoxes;

  private:
    LRESULT ComboMessage(ComboBox& box, UINT message, WPARAM wParam, LPARAM lParam);
    std::map<int, CString> m_texts;
};
