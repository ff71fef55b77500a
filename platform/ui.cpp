/*
 * Routes message boxes and wait-cursor calls through one process-wide sink pointer. Both
 * AfxMessageBox overloads and the CWinApp cursor methods fetch the sink through GetUiSink on each
 * call, so a sink given to SetUiSink takes effect from the next call. While the pointer is null, a
 * plain sink writes the boxes to standard error and ignores the cursor.
 */
#include "platform/ui.h"

#include <atomic>
#include <cstdio>

#include "platform/system.h"

namespace {

class StderrSink final : public IUiSink {
  public:
    int MessageBox(const CString& text, const CString& caption, UINT /*type*/, UINT /*helpId*/) override {
        std::fprintf(stderr, "%s: %s\n", caption.GetString(), text.GetString());
        return IDOK;
    }
    int MessageBoxWithDetail(const CString& text, const CString& caption, UINT type, UINT helpId,
                             const CString& detail) override {
        MessageBox(text, caption, type, helpId);
        // Ends the detail with a newline: "no route" gains one, "no route\n" does not, and an
        // empty detail prints a blank line. IsEmpty is tested first so that the index never
        // becomes -1.
        const bool ended = !detail.IsEmpty() && detail[detail.GetLength() - 1] == '\n';
        std::fprintf(stderr, "%s%s", detail.GetString(), ended ? "" : "\n");
        return IDOK;
    }
    void BeginWaitCursor() override {}
    void RestoreWaitCursor() override {}
    void EndWaitCursor() override {}
};

StderrSink g_stderrSink;
std::atomic<IUiSink*> g_sink{nullptr};

}  // namespace

void SetUiSink(IUiSink* sink) {
    g_sink.store(sink);
}

IUiSink& GetUiSink() {
    IUiSink* sink = g_sink.load();
    return sink ? *sink : g_stderrSink;
}

int AfxMessageBox(const char* text, UINT type, UINT helpId) {
    return GetUiSink().MessageBox(CString(text), CString(AfxGetAppName()), type, helpId);
}

int AfxMessageBox(const char* text, UINT type, UINT helpId, const CString& detail) {
    if (detail.IsEmpty()) {
        return AfxMessageBox(text, type, helpId);
    }
    return GetUiSink().MessageBoxWithDetail(CString(text), CString(AfxGetAppName()), type, helpId, detail);
}

// The application object's wait cursor is the sink's: defined here, so that the names of the program
// (system.cpp) need nothing of the user interface.
void CWinApp::BeginWaitCursor() {
    GetUiSink().BeginWaitCursor();
}
void CWinApp::RestoreWaitCursor() {
    GetUiSink().RestoreWaitCursor();
}
void CWinApp::EndWaitCursor() {
    GetUiSink().EndWaitCursor();
}
