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
};

class RecordingUi final : public IUiSink {
  public:
    RecordingUi() { SetUiSink(this); }
    ~RecordingUi() override { SetUiSink(nullptr); }

    int MessageBox(const CString& text, const CString& caption, UINT type, UINT helpId) override;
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
