// The platform layer: the strings, files, dates, threads, sockets, dialogs and system services the
// program is written against, realised on Linux. Nothing here includes anything above the platform.
#pragma once

#include "platform/arrays.h"        // CStringArray, CPtrArray
#include "platform/cancel_token.h"  // CCancelToken: a user's Cancel ends the blocking waits of a command
#include "platform/codepage.h"      // ConvertCodePage: resources, the ANSI code page and Unicode
#include "platform/cstring.h"       // CString, the ANSI code page
#include "platform/datetime.h"      // COleDateTime, VarUdateFromDate, CTime
#include "platform/dialog.h"        // CWnd, CDialog, and the window system behind them
#include "platform/file.h"          // CFile, CFileStatus, CFileException
#include "platform/memory.h"        // CMemoryException, AfxThrowMemoryException
#include "platform/resource.h"      // dialog templates, strings and icons; the resource module
#include "platform/socket.h"        // CSocket, WSAStartup, WSACleanup
#include "platform/system.h"        // GetComputerNameA, CWinApp, the application name
#include "platform/thread.h"        // CreateThread, ResumeThread, CCriticalSection
#include "platform/ui.h"            // AfxMessageBox, the wait cursor, the UI sink
#include "platform/wintypes.h"      // BOOL, DWORD, HANDLE, result codes
