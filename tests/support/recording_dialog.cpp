/*
 * Answers the dialog interface from two maps keyed by control id, one of texts and one of combo
 * boxes. Reads, writes, focus changes and control messages each add a line to calls, so a test can
 * check their order as well as the state they leave. A message to a combo box goes on to
 * ComboMessage, which works on the entries in memory; one to any other id is recorded and answered
 * with 0.
 */
#include "tests/support/recording_dialog.h"

#include <cstdio>

RecordingDialogWindow::RecordingDialogWindow(std::vector<int> edits, std::vector<int> comboIds) {
    for (int id : edits) {
        m_texts[id] = CString();
    }
    for (int id : comboIds) {
        comboBoxes[id] = ComboBox{};
    }
}

bool RecordingDialogWindow::HasControl(int id) const {
    // Id 0 counts as present although it may be in neither map.
    return id == 0 || m_texts.count(id) != 0 || comboBoxes.count(id) != 0;
}

CString RecordingDialogWindow::GetControlText(int id) const {
    // The method is const but the read has to be recorded too, hence the cast; the window object
    // itself must not be const.
    const_cast<RecordingDialogWindow*>(this)->calls.push_back("get " + std::to_string(id));
    const auto text = m_texts.find(id);
    return text == m_texts.end() ? CString() : text->second;
}

void RecordingDialogWindow::SetControlText(int id, const CString& text) {
    calls.push_back("set " + std::to_string(id));
    // An id the constructor was not given gets its entry here, and HasControl knows it from then
    // on.
    m_texts[id] = text;
}

void RecordingDialogWindow::SetFocus(int id) {
    calls.push_back("focus " + std::to_string(id));
    focus = id;
}

LRESULT RecordingDialogWindow::SendControlMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    char call[48];
    // Id in decimal, message in upper-case hex: "message 1003 0x14B". The longest line takes 31
    // bytes with its terminator, so 48 hold any.
    std::snprintf(call, sizeof call, "message %d 0x%X", id, message);
    calls.push_back(call);
    const auto box = comboBoxes.find(id);
    return box == comboBoxes.end() ? 0 : ComboMessage(box->second, message, wParam, lParam);
}

LRESULT RecordingDialogWindow::ComboMessage(ComboBox& box, UINT message, WPARAM wParam, LPARAM lParam) {
    const int count = static_cast<int>(box.entries.size());
    // The signed casts bring back a -1 passed in wParam, which the range checks below then refuse.
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
        case CB_RESETCONTENT:
            box.entries.clear();
            box.selection = -1;
            return 0;
        case CB_ADDSTRING:  // not sorted: at the end
            box.entries.push_back({CString(reinterpret_cast<const char*>(lParam)), 0});
            // count was taken before the entry was added, so it is the new entry's index: the
            // third string returns 2.
            return count;
        case CB_GETCOUNT:
            return count;
        case CB_SETCURSEL:
            // An index out of range clears the selection and returns CB_ERR, and so does a
            // deliberate -1.
            box.selection = index >= 0 && index < count ? index : -1;
            return box.selection >= 0 ? box.selection : CB_ERR;
        case CB_GETCURSEL:
            return box.selection;
        case CB_GETITEMDATA:
            return index >= 0 && index < count ? box.entries[static_cast<size_t>(index)].data : CB_ERR;
        case CB_SETITEMDATA:
            if (index < 0 || index >= count) {
                return CB_ERR;
            }
            box.entries[static_cast<size_t>(index)].data = lParam;
            return 0;
        default:
            return 0;
    }
}

LRESULT RecordingDialogWindow::DefaultProcessing(UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    defaultMessages.push_back(message);
    return 0;
}

void RecordingDialogWindow::EndModal(INT_PTR result) {
    ended = true;
    endResult = result;
}
