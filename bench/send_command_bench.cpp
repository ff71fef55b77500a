// One whole Send command in the demo network (adapter read, lookup, a refusal by the most preferred
// exchanger, delivery to the next), and the adapter read alone. Run in the demo network's client
// namespace (bench/send_command.sh does); wall time and CPU of the calling thread per command.
#include <benchmark/benchmark.h>

#include <map>

#include "app/kestrano_dlg.h"
#include "platform/platform.h"
#include "res/resource.h"

namespace {

// The dialog's controls, their texts held in memory.
class ConsoleDialogWindow final : public IDialogWindow {
  public:
    explicit ConsoleDialogWindow(std::map<int, CString> texts) : m_texts(std::move(texts)) {}

    bool HasControl(int id) const override { return id == 0 || m_texts.count(id) != 0; }
    CString GetControlText(int id) const override {
        const auto text = m_texts.find(id);
        return text == m_texts.end() ? CString() : text->second;
    }
    void SetControlText(int id, const CString& text) override { m_texts[id] = text; }
    void SetFocus(int /*id*/) override {}
    LRESULT SendControlMessage(int, UINT, WPARAM, LPARAM) override { return 0; }
    LRESULT DefaultProcessing(UINT, WPARAM, LPARAM) override { return 0; }
    void EndModal(INT_PTR /*result*/) override {}

  private:
    std::map<int, CString> m_texts;
};

// Boxes counted, nothing printed.
class CountingUi final : public IUiSink {
  public:
    CountingUi() { SetUiSink(this); }
    ~CountingUi() override { SetUiSink(nullptr); }
    int MessageBox(const CString& text, const CString&, UINT, UINT) override {
        delivered += text == kSentMessage ? 1 : 0;
        ++boxes;
        return IDOK;
    }
    void BeginWaitCursor() override {}
    void RestoreWaitCursor() override {}
    void EndWaitCursor() override {}
    int boxes = 0;
    int delivered = 0;
};

void BM_SendCommand(benchmark::State& state) {
    CWinApp app("kestrano");
    WSADATA data{};
    WSAStartup(0x0202, &data);
    CountingUi ui;
    ConsoleDialogWindow window({{IDC_TO, "someone@kestrano.test"},
                                {IDC_FROM, "bench@sender.test"},
                                {IDC_BODY, "A small message.\r\nTwo lines of it."}});
    CKestranoDlg dialog;
    dialog.Attach(&window);
    for (auto _ : state) {
        dialog.OnOK();
    }
    dialog.Detach();
    state.counters["delivered"] = ui.delivered;
    if (ui.delivered != ui.boxes) {
        state.SkipWithError("a Send command did not deliver");
    }
}
BENCHMARK(BM_SendCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_AdapterRead(benchmark::State& state) {
    for (auto _ : state) {
        CNetAdapterList adapters;
        adapters.Refresh();
        benchmark::DoNotOptimize(adapters.GetCount());
    }
}
BENCHMARK(BM_AdapterRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
