// The application shell: the main dialog and its commands. No window-system code lives here.
#pragma once

#include "app/kestrano_dlg.h"  // CKestranoDlg (the Send command), FindPreferredMx
