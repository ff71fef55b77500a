// The application shell: the application object, the main dialog and its commands. No window-system
// code lives here.
#pragma once

#include "app/adapter_report.h"  // the adapter panel's report and messages
#include "app/kestrano_app.h"    // CKestranoApp and AfxWinMain: the application object that runs the dialog
#include "app/kestrano_dlg.h"    // CKestranoDlg: the main dialog, its panel and its Send command
#include "app/send_message.h"    // the Send command's address rule, message forms and exchanger order
