// Resources of the program: ids and the version. The dialog templates come with the main window.
#pragma once

inline constexpr const char* kProductName = "Kestrano";
inline constexpr const char* kProductVersion = "1.0.0.1";

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_KESTRANO_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

// Controls of the main dialog.
inline constexpr int IDC_ADAPTER_INFO = 1000;
inline constexpr int IDC_RELEASE = 1001;
inline constexpr int IDC_RENEW = 1002;
inline constexpr int IDC_ADAPTER_LIST = 1003;
inline constexpr int IDC_TO = 1004;
inline constexpr int IDC_FROM = 1005;
inline constexpr int IDC_BODY = 1006;
