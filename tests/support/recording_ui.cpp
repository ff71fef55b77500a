/*
 * Adds each message box and wait-cursor call to a record under one mutex, so code under test may
 * report from several threads. The readers return copies made under the lock, which later calls do
 * not change.
 */
#include "tests/support/recording_ui.h"

int RecordingUi::MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) {
    // No lock here: the callee takes m_mutex, which is not recursive.
    return MessageBoxWithDetail(text, caption, type, helpId, CString());
}

int RecordingUi::MessageBoxWithDetail(const CString& text, const CString& caption, UINT type, UINT helpId,
                                      const CString& detail) {
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text, caption, type, helpId, detail});
    // The answer is IDOK whatever buttons type asks for.
    return IDOK;
}

void RecordingUi::BeginWaitCursor() {
    std::lock_guard lock(m_mutex);
    m_cursor += 'B';
}

void RecordingUi::RestoreWaitCursor() {
    std::lock_guard lock(m_mutex);
    m_cursor += 'R';
}

void RecordingUi::EndWaitCursor() {
    std::lock_guard lock(m_mutex);
    m_cursor += 'E';
}

std::vector<RecordedBox> RecordingUi::Boxes() const {
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::string RecordingUi::CursorCalls() const {
    std::lock_guard lock(m_mutex);
    return m_cursor;
}
