// CKestranoDlg: the main dialog. The adapter panel shows the adapters' configuration and releases or
// renews a DHCP lease; the Send command delivers the message of the To, From and body boxes to the
// recipient's own mail exchangers, lowest preference first, until one accepts.
#pragma once

#include "app/adapter_report.h"
#include "app/send_message.h"
#include "dns/mx_record.h"
#include "netinfo/netinfo.h"
#include "platform/connect_race.h"
#include "platform/dialog.h"

class CKestranoDlg : public CDialog {
  public:
    explicit CKestranoDlg(CWnd* parent = nullptr);
    ~CKestranoDlg() override;

    BOOL OnInitDialog() override;
    // The Send command (command 1): the dialog stays open afterwards.
    void OnOK() override;
    // One delivery attempt to one exchanger: nonzero when it accepted the message.
    int SendToExchanger(CString host);

    // The message map: system commands, painting, the drag icon, and the adapter panel's commands.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HICON OnQueryDragIcon();

    // The adapter panel.
    void FillAdapterList(int selection);
    CNetAdapterInfo* GetSelectedAdapter(int* position);
    void OnSelchangeAdapterList();
    void OnRelease();
    void OnRenew();

  protected:
    void DoDataExchange() override {}

  private:
    void RefuseAddress(int id, const CString& why);
    bool AddressesMayGoOut();

    HICON m_hIcon;
    CNetAdapterList m_adapterList;  // the adapters the panel shows
    SmtpOutcome m_lastAttempt;      // how the last SendToExchanger ended, for the Send command
    ConnectReport m_lastConnect;    // how its connect went, address by address
};
