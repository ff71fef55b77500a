// One realised dialog: the Qt widgets made from its template, and the window its CDialog is attached to.
// Messages from the widgets reach the dialog's WindowProc off the UI thread; every call of the dialog
// back into the window is carried out on the UI thread.
#pragma once

#include <QPointer>
#include <map>
#include <memory>
#include <vector>

#include "platform/cancel_token.h"
#include "platform/dialog.h"
#include "platform/qt/dialog_units.h"

class QDialog;
class QPainter;
class QPoint;
class QWidget;

class QtDialogWindow final : public IDialogWindow {
  public:
    QtDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate, QWidget* parent);
    ~QtDialogWindow() override;

    bool HasControl(int id) const override;
    CString GetControlText(int id) const override;
    void SetControlText(int id, const CString& text) override;
    void SetFocus(int id) override;
    LRESULT SendControlMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam) override;
    void EndModal(INT_PTR result) override;
    bool IsIconic() const override;
    RECT GetClientRect() const override;
    bool HasSystemMenu() const override;
    void AppendSystemMenu(UINT flags, UINT id, const CString& text) override;
    HDC BeginPaint() override;
    void DrawIcon(HDC dc, int x, int y, HICON icon) override;

    QDialog* Widget() const;
    // Gives the focus to the first control in tab order.
    void FocusFirstTabStop();
    // Runs the dialog modally until EndModal; the result given there.
    INT_PTR Exec();

    // From the widgets, on the UI thread. A message runs as a command, off the UI thread; while one runs,
    // others are dropped, as no input reaches a dialog whose command blocks it, but the Cancel command
    // (Esc, the close box) cancels the blocking waits of the running one.
    void Deliver(UINT message, WPARAM wParam, LPARAM lParam);
    bool IsBusy() const { return m_bBusy; }
    void Paint(QPainter& painter);
    void ShowSystemMenu(const QPoint& globalPosition);

  private:
    struct MenuItem {
        UINT flags;
        UINT id;
        QString text;
    };

    void MakeControls();
    QWidget* Control(int id) const;
    LRESULT DialogMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void UpdateWindowIcon();

    CDialog& m_dialog;
    const DialogTemplate& m_template;
    std::unique_ptr<QDialog> m_widget;
    DialogUnits m_units{};
    std::map<int, QWidget*> m_controls;  // by id; the widgets belong to m_widget
    std::vector<QWidget*> m_tabStops;    // in tab order
    std::vector<MenuItem> m_systemMenu;  // the window system's items, then the appended ones
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    QPainter* m_painter = nullptr;  // during Paint
    INT_PTR m_result = 0;
    bool m_bEnded = false;
    bool m_bBusy = false;
    CCancelToken* m_pRunning = nullptr;  // the running command's, while m_bBusy
};
