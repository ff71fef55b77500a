// Resources of the program: ids, the dialog templates 100 and 102, string 101, icon 128 and the version.
// Texts are written in code page 936, as the program's resources always were; the resource module
// converts them for the process (platform/resource.h).
#pragma once

#include "platform/resource.h"

inline constexpr const char* kProductName = "Kestrano";

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_KESTRANO_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDM_ABOUTBOX = 0x0010;  // the about item's system command id

// Controls of the main dialog.
inline constexpr int IDC_ADAPTER_INFO = 1000;
inline constexpr int IDC_RELEASE = 1001;
inline constexpr int IDC_RENEW = 1002;
inline constexpr int IDC_ADAPTER_LIST = 1003;
inline constexpr int IDC_TO = 1004;
inline constexpr int IDC_FROM = 1005;
inline constexpr int IDC_BODY = 1006;
inline constexpr int IDC_STATIC = -1;

// Version resource 1: language 0x0804 (Chinese, PRC), string table in code page 1200.
struct VersionResource {
    WORD fileVersion[4];
    WORD productVersion[4];
    WORD language;
    WORD codePage;
    const char* const (*strings)[2];  // name, value; the values name the product
    int stringCount;
};
extern const VersionResource kVersion;

extern const IconResource kMainIcon;
// Everything above as the program's resource module, in code page 936.
const ResourceModule& KestranoResources();
