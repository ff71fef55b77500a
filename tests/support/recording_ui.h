// A UI sink that records every message box and wait-cursor call instead of showing anything.
#pragma once

#include <mutex>
#include <vector>

#include "platform/ui.h"

struct RecordedBox {
    CString text;
    CString caption;
    UINT type;
    UINT helpId;
    CString detail;  // behind the box's text; empty for a box without
};

class RecordingUi final : public IUiSink {
  public:
    RecordingUi() { SetUiSink(this); }
    ~RecordingUi() override { SetUiSink(nullptr); }

    int MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) override;
    int MessageBoxWithDetail(const CString& text, const CString& caption, UINT type, UINT helpId,
                             const CString& detail) override;
    void BeginWaitCursor() override;
    void RestoreWaitCursor() override;
    void EndWaitCursor() override;

    std::vector<RecordedBox> Boxes() const;
    // The wait-cursor calls in order: 'B'egin, 'R'estore, 'E'nd.
    std::string CursorCalls() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<RecordedBox> m_boxes;
    std::string m_cursor;
};
