// CKestranoDlg: the main dialog. Its Send command delivers the message of the To, From and body boxes
// to the recipient's own mail exchangers, lowest preference first, until one accepts.
#pragma once

#include "app/send_message.h"
#include "dns/mx_record.h"
#include "netinfo/netinfo.h"
#include "platform/dialog.h"

class CKestranoDlg : public CDialog {
  public:
    explicit CKestranoDlg(CWnd* parent = nullptr);
    ~CKestranoDlg() override;

    // The Send command (command 1): the dialog stays open afterwards.
    void OnOK() override;
    // One delivery attempt to one exchanger: nonzero when it accepted the message.
    int SendToExchanger(CString host);

  protected:
    void DoDataExchange() override {}

  private:
    CNetAdapterList m_adapterList;  // the adapters the panel shows
};
