// Resources of the program: ids and the version. The dialog templates come with the main window.
#pragma once

inline constexpr const char* kProductName = "Kestrano";
inline constexpr const char* kProductVersion = "1.0.0.1";

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_KESTRANO_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
