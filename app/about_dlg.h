// CAboutDlg: the about box, template 100; its only command, OK, ends it.
#pragma once

#include "platform/dialog.h"

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();
    ~CAboutDlg() override;

  protected:
    void DoDataExchange() override {}
};
